/** Coloured stars: the seven colours a star can take, by index. */

export interface StarColour {
  index: number;
  name: string;
  hex: string;
}

export const STAR_COLOURS: readonly StarColour[] = [
  { index: 0, name: "Red", hex: "#e5484d" },
  { index: 1, name: "Orange", hex: "#f76b15" },
  { index: 2, name: "Yellow", hex: "#e2b203" },
  { index: 3, name: "Green", hex: "#30a46c" },
  { index: 4, name: "Blue", hex: "#0090ff" },
  { index: 5, name: "Purple", hex: "#8e4ec6" },
  { index: 6, name: "Grey", hex: "#8b8d98" },
];

/** The colour of an index; an unknown index (or none) is Red. */
export function starColour(index: number | null | undefined): StarColour {
  return STAR_COLOURS.find((c) => c.index === index) ?? STAR_COLOURS[0]!;
}
