// @ts-check
// The options of a /roruvo-goal command text: `--name=value` lookups, Base64 texts and the
// validator commands they carry.
import { parseValidationCommands } from "./goalValidation.mjs";

const BASE64_VALUE = "[A-Za-z0-9+/=_-]+";
export const DIGITS = "\\d+";

/**
 * The value of the option `--name=value` (value matching `valuePattern`) preceded by the start or
 * whitespace and followed by whitespace or the end; null when absent.
 * @param {string} text @param {string} name @param {string} valuePattern
 */
export function optionValue(text, name, valuePattern) {
  const match = new RegExp(`(?:^|\\s)--${name}=(${valuePattern})(?=\\s|$)`).exec(text);
  return match ? match[1] : null;
}

/** UTF-8 text of a Base64 value (standard or URL-safe); "" when it does not decode. @param {string} value */
export function decodeBase64Text(value) {
  const standard = value.replace(/-/g, "+").replace(/_/g, "/");
  const body = standard.replace(/=+$/, "");
  if (!/^[A-Za-z0-9+/]*$/.test(body) || body.length % 4 === 1) return "";
  if (
    standard.length > body.length &&
    (standard.length % 4 !== 0 || standard.length - body.length > 2)
  )
    return "";
  const bytes = Buffer.from(body, "base64");
  const text = bytes.toString("utf8");
  return Buffer.from(text, "utf8").equals(bytes) ? text : "";
}

/**
 * The display texts of validation commands; throws the parser's error.
 * @param {string} text @returns {string[]}
 */
export function validatorDisplays(text) {
  return parseValidationCommands(text).map(
    (/** @type {{ display: string }} */ command) => command.display,
  );
}

/**
 * The decoded text of a Base64 option, "" when it does not decode, null when absent.
 * @param {string} text @param {string} name
 */
export function textOption(text, name) {
  const value = optionValue(text, name, BASE64_VALUE);
  return value === null ? null : decodeBase64Text(value);
}
