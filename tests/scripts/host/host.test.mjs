// The host entry on real repositories with the fake agent as workers: the cancel marker, the
// failure form with its masking and cuts, the user's playbooks from `config path`, and the eight
// result forms as the host writes them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { installFakeRuvo, readFakeRuvoLog } from "../support/fakeRuvo.mjs";
import { tempDir, writeFiles } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import { eventually } from "../integration/batch.mjs";
import {
  assertOneResult,
  builderRequest,
  gitRecorder,
  matchesGolden,
  request,
  runHost,
} from "./host.mjs";

const fakeAgent = (print = {}, extra = {}) =>
  installFakeRuvo(tempDir("velmo-fake-"), { print, ...extra });
const head = (repo) => git(repo, "rev-parse", "HEAD");

const lineCount = (file) => {
  try {
    return readFileSync(file, "utf8").split("\n").filter(Boolean).length;
  } catch {
    return 0;
  }
};

test("the pinned Node.js 22 runs the host", () => assert.match(process.version, /^v22\./));

test("a marker present at start: cancelled before work, and no git call", async () => {
  const repo = makeRepo();
  const bin = tempDir("velmo-git-stand-in-");
  const recorder = gitRecorder(bin);
  const marker = path.join(tempDir(), "round.cancel");
  writeFileSync(marker, "cancel");
  const agent = fakeAgent();
  const run = await runHost(request(repo, agent), { marker, env: { PATH: recorder.PATH } });
  assertOneResult(run);
  matchesGolden("cancelled-before-work.json", run, repo);
  assert.equal(readFileSync(recorder.log, "utf8"), "");
  assert.deepEqual(readFakeRuvoLog(agent), []);
});

test("a long failure with a key: masked, then cut to 1 000 in the message and 500 in each reason", async () => {
  // A file where git keeps its info folder: the worktree step fails with a file-system error
  // whose text holds the repository's long path, and the path holds a key.
  const key = `sk-${"A1b2C3d4".repeat(4)}`;
  let deep = tempDir("velmo-deep-");
  for (const part of [key, ...Array.from({ length: 6 }, (_, i) => `${String(i).repeat(240)}`)])
    deep = path.join(deep, part);
  mkdirSync(deep, { recursive: true });
  makeRepo({ root: deep });
  const info = path.join(deep, ".git", "info");
  rmSync(info, { recursive: true, force: true });
  writeFileSync(info, "não é uma pasta\n");

  const run = await runHost(request(deep, fakeAgent()));
  assertOneResult(run);
  const { result } = run;
  assert.equal(result.stage, "host-error");
  assert.equal(result.message.length, 1000);
  assert.ok(!run.stdout.includes(key), "the key reached the result");
  assert.ok(result.message.includes("[segredo oculto]"), result.message);
  assert.deepEqual(
    result.failed.map((entry) => entry.taskId),
    ["t1", "t2"],
  );
  for (const entry of result.failed) assert.equal(entry.reason, result.message.slice(0, 500));
  assert.deepEqual(Object.keys(result), [
    "ok",
    "stage",
    "message",
    "workers",
    "merged",
    "conflicted",
    "failed",
    "noop",
  ]);
});

describe("the user's playbooks come from the agent's `config path`", async () => {
  const configDir = tempDir("velmo-agent-config-");
  writeFiles(configDir, {
    "skills/user-guide/SKILL.md": "Guia do usuário: PLAYBOOK-DO-USUARIO.\n",
  });
  const projectWithPlaybook = () =>
    makeRepo({
      files: {
        "README.md": "repo\n",
        ".ruvo/skills/project-guide/SKILL.md": "Guia do projeto: PLAYBOOK-DO-PROJETO.\n",
      },
    });
  const skills = ["project-guide", "user-guide"];
  const withSkills = (binary) =>
    request(projectWithPlaybook(), binary, {
      tasks: [
        { id: "t1", objective: "Faça a tarefa t1.", outputMode: "analysis", skills },
        { id: "t2", objective: "Faça a tarefa t2.", outputMode: "analysis", skills },
      ],
    });
  const answers = {
    quoted: { config: { path: { stdout: `"${configDir}"\n` } } },
    "single-quoted": { config: { path: { stdout: `  '${configDir}'  \n` } } },
    failing: { config: { path: { stdout: `${configDir}\n`, exitCode: 1 } } },
    slow: { config: { path: { stdout: `${configDir}\n`, sleepMs: 3000 } } },
  };
  const agents = Object.fromEntries(
    Object.entries(answers).map(([name, extra]) => [name, fakeAgent({}, extra)]),
  );
  // The slow answer outlives a shortened limit; the others run the shipped host.
  const runs = Object.fromEntries(
    await Promise.all(
      Object.entries(agents).map(async ([name, agent]) => [
        name,
        await runHost(withSkills(agent), name === "slow" ? { variant: "short-config-limit" } : {}),
      ]),
    ),
  );
  const prompts = (agent) =>
    readFakeRuvoLog(agent)
      .filter((entry) => entry.args[0] === "-p")
      .map((entry) => entry.args.at(-1));

  for (const name of ["quoted", "single-quoted"]) {
    test(`an answer in ${name === "quoted" ? "double" : "single"} quotes reaches the worker's prompt`, () => {
      assertOneResult(runs[name]);
      for (const worker of runs[name].result.workers) assert.deepEqual(worker.skillsLoaded, skills);
      const sent = prompts(agents[name]);
      assert.equal(sent.length, 2);
      for (const prompt of sent) {
        assert.match(prompt, /PLAYBOOK-DO-PROJETO/);
        assert.match(prompt, /PLAYBOOK-DO-USUARIO/);
      }
    });
  }
  for (const name of ["failing", "slow"]) {
    test(`a ${name} answer leaves only the project's playbooks`, () => {
      assertOneResult(runs[name]);
      assert.equal(runs[name].result.stage, "done");
      for (const worker of runs[name].result.workers) {
        assert.deepEqual(worker.skillsLoaded, ["project-guide"]);
        assert.deepEqual(worker.skillsMissing, ["user-guide"]);
      }
      for (const prompt of prompts(agents[name]))
        assert.doesNotMatch(prompt, /PLAYBOOK-DO-USUARIO/);
    });
  }
});

describe("the eight result forms, as the host writes them", async () => {
  const cases = {};
  const start = (name, repo, input, options) => {
    cases[name] = { repo, run: runHost(input, options) };
  };

  {
    const repo = makeRepo();
    writeFileSync(path.join(repo, "rascunho.txt"), "x\n");
    start("host-failure.json", repo, request(repo, fakeAgent()));
  }
  {
    const repo = makeRepo();
    const folder = tempDir();
    const marker = path.join(folder, "round.cancel");
    const ready = path.join(folder, "integrating");
    const env = { VELMO_TEST_HOST_READY: ready };
    start("host-failure-aborted.json", repo, request(repo, fakeAgent()), {
      marker,
      env,
      variant: "throw-after-cancel",
    });
    eventually(() => existsSync(ready)).then(() => writeFileSync(marker, "cancel"));
  }
  {
    const repo = makeRepo();
    start("builder-precheck.json", repo, builderRequest(repo, fakeAgent()), {
      variant: "contract-broken",
    });
  }
  {
    const repo = makeRepo();
    const resume = {
      candidateCommit: head(repo),
      targetBaseCommit: head(repo),
      recoveryBranches: ["ruvo-roruvo/goal-g1/task-t1"],
    };
    start(
      "builder-correction-refused.json",
      repo,
      builderRequest(repo, fakeAgent(), { builderResume: resume }),
    );
  }
  {
    const repo = makeRepo();
    git(repo, "branch", "ruvo-roruvo/goal-g1/task-t2");
    start("create.json", repo, request(repo, fakeAgent()));
  }
  {
    const repo = makeRepo();
    const pids = path.join(tempDir(), "workers.pid");
    const marker = path.join(tempDir(), "round.cancel");
    start(
      "cancelled.json",
      repo,
      request(repo, fakeAgent({ default: { delayMs: 60_000, pidFile: pids } })),
      { marker },
    );
    eventually(() => lineCount(pids) >= 2).then(() => writeFileSync(marker, "cancel"));
  }
  {
    const repo = makeRepo();
    start(
      "builder-gate.json",
      repo,
      builderRequest(repo, fakeAgent({ tasks: { t3: { verdict: "CHANGES" } } })),
    );
  }
  {
    const repo = makeRepo();
    start("done.json", repo, request(repo, fakeAgent()));
  }
  {
    const repo = makeRepo();
    start("builder-done.json", repo, builderRequest(repo, fakeAgent()));
  }
  for (const entry of Object.values(cases)) entry.run = await entry.run;

  for (const [name, { repo, run }] of Object.entries(cases)) {
    test(name.replace(/\.json$/, ""), () => {
      assertOneResult(run);
      matchesGolden(name, run, repo);
    });
  }
});
