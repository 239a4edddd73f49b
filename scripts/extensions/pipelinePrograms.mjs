// Pipeline program helpers: not built yet. The module only keeps its place beside the others.
import "./goalValidation.mjs";
