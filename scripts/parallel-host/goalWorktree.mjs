// @ts-check
// The git side of the Builder host, one import for the rest of it: the git call and its failure
// records (gitCalls.mjs), task branches and worktrees (taskWorktrees.mjs), merges, promotion and
// the checks before a correction round (taskMerges.mjs).
//
// Every git call is a direct process call without a shell, and every value that comes from a
// caller is checked before it becomes an argument. All functions are synchronous and report
// problems as records {ok: false, reason, message, ...}; only the two name builders throw.
export {
  gitProcessFailure,
  isCommit,
  isNonBlankText,
  runGit,
  setGitTimeoutsForTests,
} from "./gitCalls.mjs";
export {
  MAX_PARALLEL_TASK_WORKTREES,
  TASK_BRANCH_PREFIX,
  TASK_WORKTREE_DIRECTORY,
  UNSAFE_WORKTREE_DIRECTORY_MESSAGE,
  createTaskWorktree,
  ensureWorktreeDirectoryExcluded,
  inspectWorktreeSupport,
  isValidWorktreeId,
  listActiveTaskWorktrees,
  parseTaskBranch,
  parseTaskWorktreeList,
  removeTaskWorktree,
  taskWorktreeBranch,
  taskWorktreeRelativePath,
} from "./taskWorktrees.mjs";
export {
  mergeTaskWorktree,
  prepareBuilderRetryWorktrees,
  promoteApprovedTaskWorktree,
} from "./taskMerges.mjs";
