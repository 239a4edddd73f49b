// Sealing a 60,000-byte catalogue snapshot (compact JSON, AES-256-GCM through Web Crypto,
// base64url, the "v1_" form) against encrypting the same bytes alone with Web Crypto. The two
// alternate in one run; the closing line prints the ratio of the medians (goal ≤ 1.5) and the
// machine's load. Reads the envelope's TypeScript source directly.
// Run: node22 --experimental-strip-types bench/pairing/envelope.bench.mjs [rounds]
import { webcrypto } from "node:crypto";
import { availableParallelism, loadavg } from "node:os";

const { importKey, seal, toBase64Url, MAX_PLAINTEXT, SNAPSHOT_CONTEXT } =
  await import("../../frontend/src/pairing/envelope.ts");

const ROUNDS = Number(process.argv[2] || 15);
const BATCH = 200;
const keyFragment = toBase64Url(webcrypto.getRandomValues(new Uint8Array(32)));
const key = await importKey(keyFragment, "encrypt", webcrypto.subtle);

// Rooms until the compact JSON is as close to 60,000 bytes as a room allows.
const room = (i) => ({
  instanceId: `instance-${i}`,
  generation: i,
  sessionName: `Sessão ${i} do projeto`,
  cwd: `/srv/projetos/cliente-${i}/app`,
  model: "modelo-grande-2",
  busy: i % 2 === 0,
  inputRequired: false,
  access: "view",
  updatedAt: 1_760_000_000_000 + i,
  url: `https://collab.example.org/r/${i}#cap=${"k".repeat(40)}`,
});
const snapshot = { version: 1, publishedAt: 1_760_000_000_000, rooms: [] };
for (let i = 0; ; i++) {
  snapshot.rooms.push(room(i));
  if (
    new TextEncoder().encode(JSON.stringify(snapshot)).length > MAX_PLAINTEXT
  ) {
    snapshot.rooms.pop();
    break;
  }
}
// Padding the last room's name brings the snapshot to exactly 60,000 bytes.
const last = snapshot.rooms.at(-1);
last.sessionName += "x".repeat(
  MAX_PLAINTEXT - new TextEncoder().encode(JSON.stringify(snapshot)).length,
);
const bytes = new TextEncoder().encode(JSON.stringify(snapshot));
if (bytes.length !== MAX_PLAINTEXT)
  throw new Error(`snapshot of ${bytes.length} bytes`);

const ad = new TextEncoder().encode(SNAPSHOT_CONTEXT);
async function envelope() {
  for (let i = 0; i < BATCH; i++) await seal(snapshot, key, webcrypto);
}
async function bare() {
  for (let i = 0; i < BATCH; i++) {
    const iv = webcrypto.getRandomValues(new Uint8Array(12));
    await webcrypto.subtle.encrypt(
      { name: "AES-GCM", iv, additionalData: ad },
      key,
      bytes,
    );
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = async (fn) => {
  const t = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t) / 1e6 / BATCH;
};
await envelope();
await bare();
const a = [];
const b = [];
for (let r = 0; r < ROUNDS; r++) {
  a.push(await time(envelope));
  b.push(await time(bare));
}
const ratio = median(a) / median(b);
console.log(
  `envelope of ${bytes.length} bytes: median ${median(a).toFixed(3)} ms`,
);
console.log(`encryption alone:          median ${median(b).toFixed(3)} ms`);
console.log(
  `ratio ${ratio.toFixed(2)} (goal ≤ 1.5) · load ${loadavg()
    .map((l) => l.toFixed(2))
    .join(" ")} on ${availableParallelism()} cores`,
);
