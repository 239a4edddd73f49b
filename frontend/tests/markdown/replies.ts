// Replies whose streaming is checked against drawing them whole: each markdown
// construct, with the places a delta can cut it.
export const REPLIES: [name: string, text: string][] = [
  [
    "code blocks",
    "Veja:\n\n```ts\nconst a: number = 1;\nfunction f() {\n  return a;\n}\n```\n\nE em Python:\n```python\nprint('oi')\n```\n```\nsem linguagem\n```\nfim",
  ],
  [
    "lists",
    "Passos:\n- um\n* dois\n\n- três, depois da linha em branco\n1. primeiro\n2) segundo\n\n10. décimo\ntexto depois",
  ],
  [
    "tables",
    "| Nome | Valor | Nota |\n|:---|---:|:---:|\n| a | 1 | **b** |\n| c | `d.ts` | [e](https://e.example/x) |\nfim da tabela\n\nx | y\n--|--\n\nh | h\n---|---\n",
  ],
  ["an unclosed block", "Comandos:\n\n```bash\necho 'oi'\nls -la | grep x\n# sem fechar"],
  ["multibyte characters", "Olá, coração! 🎉 ação 👩‍💻 — ñ ü 中文 𝄞\n\n- ✅ feito\n- ❌ não"],
  [
    "split markdown markers",
    "**negrito** e ~~riscado~~ e *itálico* e `código` e [rótulo](https://x.example/a?b=1) e https://y.example/z).\n# Título\n> citação\n> **forte**",
  ],
  [
    "lines that change kind as they grow",
    "parágrafo\n```py x\nainda parágrafo\n```js\ncódigo\n```x\n```\ntexto\na | b\n---x\nlinha\r\nsegunda\r\n\r\n####### não é título\n###### é título",
  ],
];
