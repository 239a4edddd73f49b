// Copies the vendor and agent logos from @lobehub/icons-static-svg into the
// build as content-named files under /assets/, with the package's licence
// beside them, and exposes their addresses as `virtual:velmo-logos`.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);
const ICONS = join(dirname(require.resolve("@lobehub/icons-static-svg/package.json")), "icons");

// Brand key → [build name, package file]. Monochrome marks use the package's
// single-colour file (drawn in the text colour by a mask); the others its colour file.
export const LOGOS = {
  amp: ["amp", "amp-color"],
  anthropic: ["anthropic", "anthropic"],
  aws: ["aws", "aws"],
  cerebras: ["cerebras", "cerebras"],
  claude: ["claude", "claude-color"],
  "claude-code": ["claudecode", "claudecode-color"],
  cline: ["cline", "cline"],
  codex: ["codex", "codex-color"],
  cohere: ["cohere", "cohere-color"],
  copilot: ["copilot", "copilot-color"],
  cursor: ["cursor", "cursor"],
  deepseek: ["deepseek", "deepseek-color"],
  fireworks: ["fireworks", "fireworks-color"],
  gemini: ["gemini", "gemini-color"],
  "gemini-cli": ["geminicli", "geminicli-color"],
  glm: ["glm", "chatglm-color"],
  google: ["google", "google-color"],
  goose: ["goose", "goose"],
  groq: ["groq", "groq"],
  hermes: ["hermesagent", "hermesagent"],
  huggingface: ["huggingface", "huggingface-color"],
  kimi: ["kimi", "kimi-color"],
  meta: ["meta", "meta-color"],
  microsoft: ["microsoft", "microsoft-color"],
  minimax: ["minimax", "minimax-color"],
  mistral: ["mistral", "mistral-color"],
  moonshot: ["moonshot", "moonshot"],
  nova: ["nova", "nova-color"],
  nvidia: ["nvidia", "nvidia-color"],
  ollama: ["ollama", "ollama"],
  openai: ["openai", "openai"],
  openclaw: ["openclaw", "openclaw-color"],
  opencode: ["opencode", "opencode"],
  openrouter: ["openrouter", "openrouter-color"],
  perplexity: ["perplexity", "perplexity-color"],
  zu: ["zu", null],
  qwen: ["qwen", "qwen-color"],
  together: ["together", "together-color"],
  vertex: ["vertex", "vertexai-color"],
  windsurf: ["windsurf", "windsurf"],
  xai: ["xai", "xai"],
  zhipu: ["zhipu", "zhipu-color"],
};

// The package has no mark for this agent: ours, in the package's style
// (24-unit box, one path in the current colour).
const ZU_SVG =
  '<svg fill="currentColor" fill-rule="evenodd" height="1em" style="flex:none;line-height:1" viewBox="0 0 24 24" width="1em" xmlns="http://www.w3.org/2000/svg"><title>Zu</title>' +
  '<path d="M3 4h11.5l-7.9 9.2H12V16H2.6l7.9-9.2H3V4zm11 4.5h2.8v6.1c0 1 .7 1.6 1.6 1.6s1.6-.6 1.6-1.6V8.5H22.8v6.2c0 2.6-2 4.3-4.4 4.3s-4.4-1.7-4.4-4.3V8.5z"/></svg>';

const LICENSE = `The logos in this folder's assets named after AI vendors and agents come from
@lobehub/icons-static-svg (https://github.com/lobehub/lobe-icons), except "zu".

MIT License

Copyright (c) 2023 LobeHub

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

export const LICENSE_FILE = "licenses/lobehub-icons.txt";

export function logoSource(file) {
  return file === null ? ZU_SVG : readFileSync(join(ICONS, `${file}.svg`), "utf8");
}

const ID = "virtual:velmo-logos";
const RESOLVED = "\0" + ID;

export function velmoLogos() {
  let serve = false;
  return {
    name: "velmo-logos",
    configResolved(config) {
      serve = config.command === "serve";
    },
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      const lines = [];
      for (const [key, [name, file]] of Object.entries(LOGOS)) {
        const source = logoSource(file);
        if (serve) {
          lines.push(
            `${JSON.stringify(key)}: ${JSON.stringify(`data:image/svg+xml,${encodeURIComponent(source)}`)}`,
          );
        } else {
          const ref = this.emitFile({ type: "asset", name: `${name}.svg`, source });
          lines.push(`${JSON.stringify(key)}: import.meta.ROLLUP_FILE_URL_${ref}`);
        }
      }
      if (!serve) this.emitFile({ type: "asset", fileName: LICENSE_FILE, source: LICENSE });
      return `export default {\n${lines.join(",\n")}\n};\n`;
    },
  };
}
