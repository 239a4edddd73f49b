// Texts of the error reports and the manual report dialog, byte for byte.

export const AUTO_DESCRIPTION = (origin: string, route: string) =>
  `Falha capturada automaticamente (${origin}). Rota: ${route}.`;
export const UNEXPECTED_FAILURE = "Falha inesperada";

export const REPORT_EYEBROW = "SUPORTE · VELMO";
export const REPORT_TITLE = "Conte o que aconteceu";
export const REPORT_WARNING =
  "Não envie prompts, conversas, arquivos ou chaves. O relatório inclui apenas o que você escrever e informações técnicas básicas.";
export const REPORT_CATEGORY = "Tipo de problema";
export const REPORT_CATEGORIES = [
  { id: "bug", label: "Algo não funciona" },
  { id: "visual", label: "Problema visual" },
  { id: "performance", label: "Lentidão" },
  { id: "other", label: "Outro" },
] as const;
export const REPORT_SUMMARY = "Resumo";
export const REPORT_DESCRIPTION = "O que aconteceu?";
export const REPORT_DETAILS = "Adicionar detalhes opcionais";
export const REPORT_EXPECTED = "O que esperava?";
export const REPORT_STEPS = "Passos para reproduzir";
export const REPORT_ACTUAL = "O que apareceu?";
export const REPORT_SEND = "Enviar relatório";
export const REPORT_SENDING = "Enviando…";
export const REPORT_CLOSE = "Fechar";
export const REPORT_NOT_CONFIGURED =
  "O recebimento de relatórios ainda não foi ativado. Tente novamente mais tarde.";
export const REPORT_NOT_CONFIRMED =
  "A API de suporte não confirmou o recebimento. Tente novamente mais tarde.";
export const REPORT_FAILED = "Falha ao enviar.";
export const REPORT_RECEIVED = (reference: string) =>
  `Recebido. Código de referência: ${reference}`;
