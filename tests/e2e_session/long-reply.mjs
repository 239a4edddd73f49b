// @ts-check
// The long markdown reply the chat stand-in streams (paragraphs, a list, a code block, as models
// write them); the streaming bench's bare page appends the very same text.
/** @param {number} chars */
export function longReply(chars) {
  /** @param {number} n */
  const section = (n) =>
    `## Parte ${n}\n\n` +
    "Linha de resposta com `src/codigo.ts` e **ênfase** no meio, seguida de uma explicação.\n".repeat(
      4,
    ) +
    "\n- primeiro item da lista\n- segundo item com `valor`\n\n" +
    "```ts\nexport function soma(a: number, b: number): number {\n  return a + b;\n}\n```\n\n";
  let text = "";
  for (let n = 1; text.length < chars; n++) text += section(n);
  return text.slice(0, chars);
}
