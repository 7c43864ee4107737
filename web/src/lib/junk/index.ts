/** Junk settings, the Not-junk list and what the junk filter has learned. */
export * from "./prefs";
export * from "./counts";
