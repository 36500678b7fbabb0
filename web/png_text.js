// Text chunks for a PNG the browser made, so that a picture saved from the
// page says how to make it again, as the desktop's snapshots do (Software,
// Title, Clock, Input). Latin-1 text goes into tEXt chunks, other text into
// iTXt (UTF-8).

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

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

function textChunk(key, value) {
  const latin1 = [...value].every((c) => c.codePointAt(0) <= 0xff);
  const keyBytes = Uint8Array.from([...key].map((c) => c.charCodeAt(0)));
  if (latin1) {
    const valueBytes = Uint8Array.from([...value].map((c) => c.codePointAt(0)));
    return chunk('tEXt', Uint8Array.from([...keyBytes, 0, ...valueBytes]));
  }
  // Keyword, no compression, no language tag, no translated keyword.
  const valueBytes = new TextEncoder().encode(value);
  return chunk('iTXt', Uint8Array.from([...keyBytes, 0, 0, 0, 0, 0, ...valueBytes]));
}

// The PNG with the texts ({key: value}; null values left out) after its
// header chunk.
export function withText(png, texts) {
  const bytes = new Uint8Array(png);
  // The 8-byte signature, then IHDR: length, type, 13 bytes, CRC.
  const afterHeader = 8 + 12 + new DataView(bytes.buffer).getUint32(8);
  const chunks = Object.entries(texts)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([key, value]) => textChunk(key, value));
  const size = bytes.length + chunks.reduce((sum, c) => sum + c.length, 0);
  const out = new Uint8Array(size);
  out.set(bytes.subarray(0, afterHeader), 0);
  let at = afterHeader;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  out.set(bytes.subarray(afterHeader), at);
  return out;
}
