/** Junk settings, the Not-junk list, the learning filter and what it has learned. */
export * from "./prefs";
export * from "./counts";
export * from "./filter";
export * from "./tokens";
export * from "./train";
export * from "./reason";
export * from "./seed";
