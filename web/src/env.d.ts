/** The build id, replaced at build time (tools/buildId.ts); absent under the test runner. */
declare const __VARNOKE_BUILD_ID__: string | undefined;
