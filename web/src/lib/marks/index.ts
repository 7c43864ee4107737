/** Marks beyond folders: tags, VIPs, muted conversations and the extra mail settings. */
export * from "./tags";
export * from "./people";
export * from "./prefs";
