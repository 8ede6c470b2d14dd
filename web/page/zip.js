// A zip writer of our own: every file stored as it is (pictures don't shrink),
// ZIP64 records where an offset, a size or the number of files outgrows the
// classic fields. The archive is a Blob made of the headers and the files'
// bytes (or Blobs) as they are. The worker makes it from the files it keeps.
'use strict';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const ZIP_MAX32 = 0xffffffff;

// entries: [{name, data (bytes or a Blob), size, crc}]; date: the files' time.
function makeZip(entries, date = new Date()) {
  const encoder = new TextEncoder();
  const dosTime = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const dosDate = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const big = entry.size >= ZIP_MAX32;
    const local = new DataView(new ArrayBuffer(30 + name.length + (big ? 20 : 0)));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, big ? 45 : 20, true);   // version needed
    local.setUint16(6, 0x0800, true);          // names in UTF-8
    local.setUint16(8, 0, true);               // stored
    local.setUint16(10, dosTime, true);
    local.setUint16(12, dosDate, true);
    local.setUint32(14, entry.crc, true);
    local.setUint32(18, big ? ZIP_MAX32 : entry.size, true);
    local.setUint32(22, big ? ZIP_MAX32 : entry.size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, big ? 20 : 0, true);
    new Uint8Array(local.buffer, 30).set(name);
    if (big) {
      local.setUint16(30 + name.length, 0x0001, true);
      local.setUint16(32 + name.length, 16, true);
      local.setBigUint64(34 + name.length, BigInt(entry.size), true);
      local.setBigUint64(42 + name.length, BigInt(entry.size), true);
    }
    parts.push(local.buffer, entry.data);
    central.push({ name, entry, offset, big });
    offset += local.byteLength + entry.size;
  }
  const centralStart = offset;
  for (const { name, entry, offset: at, big } of central) {
    const farOffset = at >= ZIP_MAX32;
    const extra = (big ? 16 : 0) + (farOffset ? 8 : 0);
    const record = new DataView(new ArrayBuffer(46 + name.length + (extra ? 4 + extra : 0)));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, (3 << 8) | 45, true);  // made by: Unix, 4.5
    record.setUint16(6, big || farOffset ? 45 : 20, true);
    record.setUint16(8, 0x0800, true);
    record.setUint16(10, 0, true);
    record.setUint16(12, dosTime, true);
    record.setUint16(14, dosDate, true);
    record.setUint32(16, entry.crc, true);
    record.setUint32(20, big ? ZIP_MAX32 : entry.size, true);
    record.setUint32(24, big ? ZIP_MAX32 : entry.size, true);
    record.setUint16(28, name.length, true);
    record.setUint16(30, extra ? 4 + extra : 0, true);
    record.setUint32(38, (0o100644 << 16) >>> 0, true);  // a plain file, rw-r--r--
    record.setUint32(42, farOffset ? ZIP_MAX32 : at, true);
    new Uint8Array(record.buffer, 46).set(name);
    if (extra) {
      let p = 46 + name.length;
      record.setUint16(p, 0x0001, true);
      record.setUint16(p + 2, extra, true);
      p += 4;
      if (big) {
        record.setBigUint64(p, BigInt(entry.size), true);
        record.setBigUint64(p + 8, BigInt(entry.size), true);
        p += 16;
      }
      if (farOffset) record.setBigUint64(p, BigInt(at), true);
    }
    parts.push(record.buffer);
    offset += record.byteLength;
  }
  const centralSize = offset - centralStart;
  const count = entries.length;
  if (count >= 0xffff || centralStart >= ZIP_MAX32 || centralSize >= ZIP_MAX32) {
    const end64 = new DataView(new ArrayBuffer(56 + 20));
    end64.setUint32(0, 0x06064b50, true);
    end64.setBigUint64(4, 44n, true);
    end64.setUint16(12, (3 << 8) | 45, true);
    end64.setUint16(14, 45, true);
    end64.setBigUint64(24, BigInt(count), true);
    end64.setBigUint64(32, BigInt(count), true);
    end64.setBigUint64(40, BigInt(centralSize), true);
    end64.setBigUint64(48, BigInt(centralStart), true);
    end64.setUint32(56, 0x07064b50, true);  // the locator
    end64.setBigUint64(64, BigInt(offset), true);
    end64.setUint32(72, 1, true);
    parts.push(end64.buffer);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, Math.min(count, 0xffff), true);
  end.setUint16(10, Math.min(count, 0xffff), true);
  end.setUint32(12, Math.min(centralSize, ZIP_MAX32), true);
  end.setUint32(16, Math.min(centralStart, ZIP_MAX32), true);
  parts.push(end.buffer);
  return new Blob(parts, { type: 'application/zip' });
}
