// The project's picture files, as the page makes and reads them.
//
// snapshotPng makes the desktop's snapshot file from the screen: 640 x 480,
// 4-bit indexed with the 16-colour palette, its text chunks in the same
// order and form (tEXt, the typed line iTXt), the rows unfiltered and
// compressed as the desktop's PNG library does at its fastest level (pako,
// zlib's own algorithm), in IDAT chunks of 8192 bytes: the same bytes as
// VGA_SNAPSHOT for the same run. At a scale n (VGA_SNAPSHOT_SCALE) it is n
// times larger each way, each pixel an n x n block, the first row of each
// block unfiltered and its repeats given as no difference from the row
// above (filter 2, all zeros), as the desktop writes them.
//
// pictureFacts reads how to make a picture again from a snapshot's text
// chunks or a recording GIF's comment; null for a file that is neither.

export const palette = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const idatSize = 8192;

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function ascii(text) {
  return Uint8Array.from([...text].map((c) => c.charCodeAt(0) & 0xff));
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(ascii(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

function joined(parts) {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

let deflater = null;
function deflate(bytes) {
  if (deflater === null) {
    // A classic script: it puts pako on the global object.
    deflater = import('./pako_deflate.min.js').then(() => globalThis.pako);
  }
  return deflater.then((pako) => pako.deflate(bytes, { level: 1 }));
}

// The screen's colour index of each pixel from the canvas's RGBA pixels.
export function colourIndices(rgba) {
  const index = new Map(palette.map((rgb, i) => [rgb, i]));
  const out = new Uint8Array(rgba.length / 4);
  for (let i = 0; i < out.length; ++i) {
    out[i] = index.get((rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2]) ?? 0;
  }
  return out;
}

// texts: [key, value] pairs in order, the values checked already (Latin-1
// for tEXt); `international` names the key written as iTXt (UTF-8).
export async function snapshotPng(indices, texts, international = 'Input', scale = 1) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, 640 * scale);
  view.setUint32(4, 480 * scale);
  header.set([4, 3, 0, 0, 0], 8);
  const plte = new Uint8Array(48);
  palette.forEach((rgb, i) => plte.set([rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff], i * 3));
  const parts = [Uint8Array.from(signature), chunk('IHDR', header), chunk('PLTE', plte)];
  for (const [key, value] of texts) {
    if (key === international) {
      parts.push(chunk('iTXt', joined([ascii(key), Uint8Array.of(0, 0, 0, 0, 0), new TextEncoder().encode(value)])));
    } else {
      parts.push(chunk('tEXt', joined([ascii(key), Uint8Array.of(0), ascii(value)])));
    }
  }
  // Each row: filter type 0, then two pixels a byte, the left one high; at
  // a scale, each pixel repeated along the row and the row repeated as
  // filter type 2 with nothing after it (the rest of its bytes stay 0).
  const stride = 1 + 320 * scale;
  const rows = new Uint8Array(480 * scale * stride);
  for (let y = 0; y < 480; ++y) {
    const first = y * scale * stride;
    for (let x = 0; x < 640 * scale; x += 2) {
      const left = indices[y * 640 + Math.floor(x / scale)], right = indices[y * 640 + Math.floor((x + 1) / scale)];
      rows[first + 1 + x / 2] = (left << 4) | right;
    }
    for (let repeat = 1; repeat < scale; ++repeat) rows[first + repeat * stride] = 2;
  }
  const compressed = await deflate(rows);
  for (let at = 0; at < compressed.length; at += idatSize) parts.push(chunk('IDAT', compressed.subarray(at, at + idatSize)));
  parts.push(chunk('IEND', new Uint8Array(0)));
  return joined(parts);
}

// --- reading ----------------------------------------------------------------

function latin1(bytes) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return text;
}

function pngTexts(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const texts = {};
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = latin1(bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + length));
    const zero = data.indexOf(0);
    if (type === 'tEXt' && zero > 0) {
      texts[latin1(data.subarray(0, zero))] = latin1(data.subarray(zero + 1));
    } else if (type === 'iTXt' && zero > 0 && data[zero + 1] === 0) {
      // Uncompressed only: the language tag and translated keyword skipped.
      const language = data.indexOf(0, zero + 3);
      const translated = language < 0 ? -1 : data.indexOf(0, language + 1);
      if (translated >= 0) texts[latin1(data.subarray(0, zero))] = new TextDecoder().decode(data.subarray(translated + 1));
    }
    if (type === 'IEND') break;
    at += 12 + length;
  }
  return texts;
}

// The comment extensions of a GIF, as Key: value lines.
function gifTexts(bytes) {
  const texts = {};
  let at = 13;
  const packed = bytes[10];
  if (packed & 0x80) at += 3 << ((packed & 7) + 1);
  const subBlocks = () => {
    const parts = [];
    while (at < bytes.length && bytes[at] !== 0) {
      parts.push(bytes.subarray(at + 1, at + 1 + bytes[at]));
      at += 1 + bytes[at];
    }
    at += 1;
    return joined(parts);
  };
  while (at < bytes.length) {
    const kind = bytes[at++];
    if (kind === 0x21) {
      const label = bytes[at++];
      const data = subBlocks();
      if (label === 0xfe) {
        for (const line of new TextDecoder().decode(data).split('\n')) {
          const colon = line.indexOf(': ');
          if (colon > 0) texts[line.slice(0, colon)] = line.slice(colon + 2);
        }
      }
    } else if (kind === 0x2c) {
      const local = bytes[at + 8];
      at += 9;
      if (local & 0x80) at += 3 << ((local & 7) + 1);
      at += 1;
      subBlocks();
    } else {
      break;
    }
  }
  return texts;
}

function startsWith(bytes, text) {
  return latin1(bytes.subarray(0, text.length)) === text;
}

// {program, clock, input, zone, speed, scale} from a picture of ours (each but scale null
// where the picture names none), or null. `names` are the nine programs.
export function pictureFacts(bytes, names) {
  let texts;
  if (signature.every((b, i) => bytes[i] === b)) {
    texts = pngTexts(bytes);
  } else if (startsWith(bytes, 'GIF89a') || startsWith(bytes, 'GIF87a')) {
    texts = gifTexts(bytes);
  } else {
    return null;
  }
  if (!/^chaos-demos\b/.test(texts.Software ?? '') || !names.has(texts.Title)) return null;
  const get = (key) => (typeof texts[key] === 'string' ? texts[key] : null);
  // The scale the picture was written at (1 where it names none); one that
  // is no scale of the desktop's counts as none.
  const scale = /^[1-8]$/.test(get('Scale') ?? '') ? Number(texts.Scale) : 1;
  return { program: texts.Title, clock: get('Clock'), input: get('Input'), zone: get('Zone'), speed: get('Speed'), scale };
}
