// Draws the product's square icons and favicon into public/ from the same
// shape as the desktop window's icon: a violet rounded square with a light
// "V". Run again after changing the mark: node scripts/branding.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const BODY = [0x6a, 0x5a, 0xcd];
const STROKE = [0xf2, 0xf0, 0xff];

// Coverage of the body and of the V at a point of the 32-unit box.
function sample(x, y) {
  const cx = Math.max(0, 6 - x, x - 26);
  const cy = Math.max(0, 6 - y, y - 26);
  const inside = Math.hypot(cx, cy) <= 6 && x >= 0 && y >= 0 && x <= 32 && y <= 32;
  const left = Math.abs((x - 8) * 18 - (y - 7) * 8) / Math.hypot(18, 8);
  const right = Math.abs((x - 24) * 18 + (y - 7) * 8) / Math.hypot(18, 8);
  const stroke = y >= 7 && y <= 25.5 && Math.min(left, right) <= 1.6;
  return { inside, stroke };
}

function rgba(size) {
  const out = Buffer.alloc(size * size * 4);
  const n = 4; // samples per axis
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let a = 0,
        r = 0,
        g = 0,
        b = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const s = sample(
            ((px + (sx + 0.5) / n) * 32) / size,
            ((py + (sy + 0.5) / n) * 32) / size,
          );
          if (!s.inside) continue;
          const c = s.stroke ? STROKE : BODY;
          a += 1;
          r += c[0];
          g += c[1];
          b += c[2];
        }
      }
      const i = (py * size + px) * 4;
      if (a > 0) {
        out[i] = Math.round(r / a);
        out[i + 1] = Math.round(g / a);
        out[i + 2] = Math.round(b / a);
      }
      out[i + 3] = Math.round((a / (n * n)) * 255);
    }
  }
  return out;
}

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const byte of buf) c = CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
export function png(size) {
  const pixels = rgba(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++)
    pixels.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// An icon file holding PNG images (allowed since Windows Vista, read by every browser).
export function ico(sizes) {
  const images = sizes.map(png);
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const e = 6 + i * 16;
    head[e] = size;
    head[e + 1] = size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(images[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = new URL("../public/", import.meta.url);
  for (const size of [32, 180, 192, 512])
    writeFileSync(new URL(`branding/velmo-${size}.png`, dir), png(size));
  writeFileSync(new URL("favicon.ico", dir), ico([16, 32, 48]));
}
