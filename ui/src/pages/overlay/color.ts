const hex2 = (n: number) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, '0');

export function hexColor(red: number, green: number, blue: number): string {
  return `#${hex2(red)}${hex2(green)}${hex2(blue)}`;
}

// The page pixel's top-left physical pixel; the pointer may sit on the page's last column,
// whose scaled coordinate would fall one past the picture.
export function physicalPixel(coordinate: number, scale: number, extent: number): number {
  return Math.min(Math.max(Math.floor(coordinate * scale), 0), Math.max(0, extent - 1));
}
