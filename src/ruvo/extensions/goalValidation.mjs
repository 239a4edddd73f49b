// Goal validation helpers: not built yet. The module only keeps its place beside the others.
export default {};
