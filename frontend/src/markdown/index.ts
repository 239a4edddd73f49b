// The conversation's markdown subset: parsing to a small tree and rendering
// that tree as elements (never as HTML).
export {
  parseBlocks,
  parseBlocksFrom,
  parseInline,
  codeSpanPath,
  safeHref,
  type Block,
  type ParsedText,
  type Inline,
  type Align,
} from "./parse";
export { Markdown, CodeBlock, type MarkdownActions } from "./Markdown";
