/** Pictures for contacts: any image the engine can read, scaled to fit 256 pixels and stored as a JPEG on white. */

export const NOT_A_PICTURE = "That file is not a picture this app can read.";

/** The largest side of a stored picture, in pixels. */
export const PICTURE_SIDE = 256;

/** The size a picture is stored at: at most 256 on its longer side, never enlarged, each side at least 1. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, PICTURE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

/** A JPEG `data:` URL (quality 0.85) of the image scaled to fit 256 pixels, drawn on white. */
export async function scalePicture(file: Blob): Promise<string> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(NOT_A_PICTURE);
  }
  try {
    const { width, height } = scaledSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    if (!g) throw new Error(NOT_A_PICTURE);
    g.fillStyle = "#fff";
    g.fillRect(0, 0, width, height);
    g.imageSmoothingQuality = "high";
    g.drawImage(bitmap, 0, 0, width, height);
    return canvas.toDataURL("image/jpeg", 0.85);
  } finally {
    bitmap.close();
  }
}
