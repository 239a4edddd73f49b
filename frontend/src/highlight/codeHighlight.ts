// The source-code highlighter, loaded as its own chunk on first use:
// highlight.js core with the languages the application knows.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import {
  DETECTABLE_LANGUAGES,
  MAX_DETECT_CHARS,
  MAX_HIGHLIGHT_CHARS,
  MIN_DETECT_RELEVANCE,
  isKnownLanguage,
  resolveLanguage,
  type Highlighted,
} from "./rules";

const LANGUAGES = {
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  go,
  ini,
  java,
  javascript,
  json,
  markdown,
  powershell,
  python,
  rust,
  sql,
  typescript,
  xml,
  yaml,
};
for (const [name, def] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, def);

/**
 * Highlights a text. Returns the library's escaped HTML (the only HTML the
 * conversation inserts) or null when the text shows plain. Never throws.
 */
export function highlightCode(code: string, language?: string | null): Highlighted {
  const given = (language ?? "").trim();
  const key = resolveLanguage(given);
  const plain = (label: string): Highlighted => ({ html: null, label });
  if (code.length > MAX_HIGHLIGHT_CHARS || key === "plaintext") return plain(given || "código");
  try {
    if (given !== "") {
      if (!isKnownLanguage(key)) return plain(given);
      return {
        html: hljs.highlight(code, { language: key, ignoreIllegals: true }).value,
        label: given,
      };
    }
    if (code.length > MAX_DETECT_CHARS) return plain("código");
    const auto = hljs.highlightAuto(code, DETECTABLE_LANGUAGES);
    if (auto.language && auto.relevance >= MIN_DETECT_RELEVANCE)
      return { html: auto.value, label: auto.language };
  } catch {
    // A library failure shows the text plain rather than breaking the view.
  }
  return plain(given || "código");
}
