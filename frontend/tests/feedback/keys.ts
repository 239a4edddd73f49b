// The well-known key forms a report must never carry. Bodies are made here,
// not written out, so no key-shaped text sits in the tree.
export const mixed = (n: number) =>
  Array.from({ length: n }, (_, i) => "aZ7bY6cX5dW4eV3fU2gT1hS0"[i % 24]).join("");
export const upper = (n: number) =>
  Array.from({ length: n }, (_, i) => "QW3ER7TY9U"[i % 10]).join("");

const base64url = (text: string) =>
  btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
// A signed JSON web token: header, payload and signature.
export const JWT = [
  base64url('{"alg":"HS256","typ":"JWT"}'),
  base64url('{"sub":"1234567890","name":"Ana","iat":1516239022}'),
  mixed(43),
].join(".");
// A PEM private key block of `label` ("RSA PRIVATE KEY", …), its body in 64-character lines.
export const pem = (label: string, lines = 4) =>
  [
    `-----BEGIN ${label}-----`,
    ...Array.from({ length: lines }, () => mixed(64)),
    `-----END ${label}-----`,
  ].join("\n");

export const KEYS: [string, string][] = [
  ["code host classic", "ghp_" + mixed(36)],
  ["code host OAuth", "gho_" + mixed(36)],
  ["code host user-to-server", "ghu_" + mixed(36)],
  ["code host server-to-server", "ghs_" + mixed(36)],
  ["code host refresh", "ghr_" + mixed(36)],
  ["code host fine-grained", "github_pat_" + mixed(22) + "_" + mixed(59)],
  ["cloud access key id", "AKIA" + upper(16)],
  ["cloud temporary key id", "ASIA" + upper(16)],
  ["second code host", "glpat-" + mixed(20)],
  ["chat bot", "xoxb-" + "1234567890-" + mixed(24)],
  ["chat user", "xoxp-" + "1234567890-" + mixed(24)],
  ["payment secret", "sk_live_" + mixed(24)],
  ["payment restricted", "rk_live_" + mixed(24)],
  ["browser API key", "AIza" + mixed(35)],
  ["package registry", "npm_" + mixed(36)],
  ["model vendor project", "sk-proj-" + mixed(40)],
  ["model vendor", "sk-ant-api03-" + mixed(40)],
  ["JSON web token", JWT],
];
