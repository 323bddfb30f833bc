// Reads a screenshot (PNG) into pixels addressable by logical position (device scale 1).
import { decodePng } from './harness.mjs';

export function readScreenshot(buf) {
  const { width, pixels } = decodePng(buf);
  return {
    at(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * 4;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}
