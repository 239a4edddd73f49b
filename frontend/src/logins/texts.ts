// The vendor login dialog's texts.

export const LOGIN_EYEBROW = "CONTAS E MODELOS";
export const LOGIN_TITLE = "Conectar um vendor";
export const VENDOR_LABEL = "Vendor";
export const LOGIN_VENDORS = [
  { id: "openai-codex", label: "ChatGPT / Codex" },
  { id: "anthropic", label: "Claude / Anthropic" },
  { id: "xai-oauth", label: "Grok" },
  { id: "openrouter", label: "OpenRouter" },
  { id: "google", label: "Google Gemini" },
  { id: "cursor", label: "Cursor" },
  { id: "devin", label: "Devin" },
  { id: "openai", label: "OpenAI API" },
] as const;
export const START_LOGIN = "Iniciar login";
export const ANOTHER_ACCOUNT = "Conectar outra conta";
export const PREPARING = "Preparando login oficial…";
export const OPEN_AUTH_PAGE = "Abrir página de autenticação";
export const ANSWER_LABEL = "Resposta solicitada pelo Ruvo";
export const SEND_ANSWER = "Enviar ao login do Ruvo";
export const DONE_SUCCESS = "Conta conectada. Reconecte a sessão para atualizar seus modelos.";
export const DONE_FAILED = "O login encerrou. Confira a mensagem acima e tente novamente.";
export const CANCEL_LOGIN = "Cancelar login";
