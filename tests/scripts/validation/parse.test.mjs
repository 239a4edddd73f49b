// Which validator lines are accepted, and the text that refuses each of the others.
import assert from "node:assert/strict";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";

const { maskSecrets, parseValidationCommands, SECRET_KEY_PREFIXES } = await import(
  stagedModule("parallel-host", "goalValidation.mjs")
);

const METACHARACTERS = (line) =>
  `Comando ${line} contém metacaracteres, aspas ou argumentos não permitidos. Use um comando simples por linha, sem pipes, encadeamento ou redirecionamento.`;
const INLINE =
  "O verificador não aceita execução inline; use um script de teste versionado no projeto.";

test("simple commands of the allowed executables are accepted", () => {
  const parsed = parseValidationCommands(
    "  npm test  \r\n# a comment\n\nNPM.CMD test\npytest -q\ngo test ./... -run=TestX\nnode --test --test-reporter spec test/a.test.mjs",
  );
  assert.deepEqual(parsed, [
    { command: "npm", args: ["test"], display: "npm test" },
    { command: "npm", args: ["test"], display: "NPM.CMD test" },
    { command: "pytest", args: ["-q"], display: "pytest -q" },
    { command: "go", args: ["test", "./...", "-run=TestX"], display: "go test ./... -run=TestX" },
    {
      command: "node",
      args: ["--test", "--test-reporter", "spec", "test/a.test.mjs"],
      display: "node --test --test-reporter spec test/a.test.mjs",
    },
  ]);
  assert.equal(parseValidationCommands(`npm run ${"a".repeat(272)}`).length, 1, "280 characters");
});

test("every other line is refused with the first problem's text", () => {
  const cases = [
    [42, "Informe comandos de validação explícitos."],
    ["\n# only a comment\n", "Nenhum comando de validação foi configurado."],
    [
      ["npm test", "npm test", "npm test", "npm test", "npm test", "npm test"].join("\n"),
      "Configure no máximo 5 comandos de validação.",
    ],
    ["npm test && npm run lint", METACHARACTERS(1)],
    ["npm test\nnpm test | tee out", METACHARACTERS(2)],
    ['npm test "x"', METACHARACTERS(1)],
    ["npm test $HOME", METACHARACTERS(1)],
    ["npm test *.js", METACHARACTERS(1)],
    ["npm test a\\b", METACHARACTERS(1)],
    ["npm test a,b", METACHARACTERS(1)],
    ["npm test > out", METACHARACTERS(1)],
    [`npm run ${"a".repeat(273)}`, METACHARACTERS(1)],
    [
      "bash -c true",
      "Executável não permitido no verificador: bash. Permitidos: npm, pnpm, yarn, bun, node, cargo, go, pytest, vitest, tsc, dotnet.",
    ],
    [
      "npx.cmd vitest",
      "Executável não permitido no verificador: npx.cmd. Permitidos: npm, pnpm, yarn, bun, node, cargo, go, pytest, vitest, tsc, dotnet.",
    ],
  ];
  for (const [input, message] of cases) {
    assert.throws(() => parseValidationCommands(input), { message }, JSON.stringify(input));
  }
});

test("node and bun never run inline code, in any spelling", () => {
  for (const line of [
    "node -e 1",
    "node --eval=1",
    "node -pe 1",
    "bun -p x",
    "node --print 1",
    "node --PRINT=1",
    "NODE.EXE -E 1",
    "node -ep 1",
    "bun --eval x",
  ]) {
    assert.throws(() => parseValidationCommands(line), { message: INLINE }, line);
  }
  for (const line of [
    "node --test",
    "node -r ./setup.js test.js",
    "npm -e test",
    "node --experimental-vm-modules x.mjs",
  ]) {
    assert.equal(parseValidationCommands(line).length, 1, line);
  }
});

test("secrets are masked and the prefixes keep their order", () => {
  assert.deepEqual(SECRET_KEY_PREFIXES, ["sk-", "pa-", "xai-", "or-"]);
  const key = "abcdefghijklmnop1234";
  const cases = [
    ["Authorization: Bearer abc.def-123 rest", "Authorization: Bearer [segredo oculto] rest"],
    ["bearer x", "bearer [segredo oculto]"],
    [
      `keys sk-${key} and XAI-${key}, or-${key}.`,
      "keys [segredo oculto] and [segredo oculto], [segredo oculto].",
    ],
    [`pa-${key}`, "[segredo oculto]"],
    ["sk-short stays", "sk-short stays"],
    [`mask-${key} is no key`, `mask-${key} is no key`],
    ["api_key=hunter2;next", "api_key=[segredo oculto];next"],
    ["API-KEY : hunter2 tail", "API-KEY : [segredo oculto] tail"],
  ];
  for (const [input, masked] of cases) assert.equal(maskSecrets(input), masked, input);
});
