// @ts-check
// The back end's generated constants (the module the build keeps current and stages beside the
// goal extension and the host): the tests read the notice prefixes, the goal limits and the goal
// record's fields here instead of spelling them again. Read from the tree, so modules used outside ctest (the window
// tests' stand-in agent loads fakeZu.mjs) need no staged folder.
export {
  GOAL_LIMITS,
  GOAL_RECORD_FIELDS,
  GOAL_STATE_NOTICE,
  PARALLEL_CANCEL_NOTICE,
  PARALLEL_REQUEST_NOTICE,
} from "../../../scripts/generated/limits.gen.mjs";
