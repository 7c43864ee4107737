/** The composer and what opens it. */
export { Composer, type ComposerProps } from "./Composer";
export { blankStart, filesStart, mimeTypeFor, parseMailto, type ComposeStart } from "./starts";
export { draftStartFor } from "./composerData";
export { SpellingPane } from "./spelling/SpellingPane";
