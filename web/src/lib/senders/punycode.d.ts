declare module "punycode/punycode.es6.js" {
  /** Decodes one Punycode label (without its "xn--" prefix); throws on bad input. */
  export function decode(input: string): string;
}
