// Goal automation is not available yet: the extension loads and registers nothing.
import "./goalValidation.mjs";
import "./pipelinePrograms.mjs";

export default function goalExtension() {}
