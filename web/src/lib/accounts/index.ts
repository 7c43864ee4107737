export * from "./account";
export * from "./secrets";
export * from "./presets";
export * from "./mailboxes";
export * from "./oauth";
export { TokenCache, type TokenCacheOptions } from "./tokenCache";
export { checkImap, checkSmtp, type SignInSecret } from "./check";
