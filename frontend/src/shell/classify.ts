// Classification of a session or manager failure text into what the user
// reads: a category, a summary, the next step, an optional cause line and
// the technical detail.

export interface FailureClassification {
  category: string;
  summary: string;
  nextStep: string;
  /** The cause line's text (after "Causa: "), when there is one. */
  cause: string | null;
  /** The text trimmed, or the no-details sentence. */
  detail: string;
}

const NO_DETAILS = "O Ruvo não forneceu detalhes para esta falha.";
const HISTORY_FAILURE_PREFIX = "Falha ao carregar a sessão:";
const CAUSE_MAX = 240;

interface Rule {
  test: (text: string, trimmed: string) => boolean;
  category: string;
  summary: string;
  nextStep: string | ((text: string) => string);
}

const has = (re: RegExp) => (text: string) => re.test(text);

const RULES: Rule[] = [
  {
    test: has(/nothing to compact|session too small/iu),
    category: "Compactação não necessária",
    summary: "Ainda não há mensagens antigas suficientes para compactar.",
    nextStep: "Continue a conversa. O histórico foi preservado.",
  },
  {
    test: has(/^Ruvo não encontrado\./iu),
    category: "Instalação do Ruvo",
    summary: "Ruvo não encontrado.",
    nextStep: "Instale o Ruvo ou informe o caminho do executável em Conexão avançada.",
  },
  {
    test: has(
      /response exceeded the transport limit|response too large|payload too large|message too large/iu,
    ),
    category: "Limite da resposta",
    summary: "O Ruvo recebeu mais dados do que conseguiu devolver nesta resposta.",
    nextStep:
      "Tente reconectar. Se acontecer de novo, atualize o Velmo e compartilhe os detalhes técnicos.",
  },
  {
    test: (_t, trimmed) =>
      /^O companion respondeu com HTTP\b/iu.test(trimmed) ||
      /^Origem local não autorizada\.?$/iu.test(trimmed),
    category: "Conexão local",
    summary: "Esta interface não está conectada ao companion do Velmo.",
    nextStep: "Confira o endereço em Conexão e dados ou abra o aplicativo instalado.",
  },
  {
    test: has(
      /unauthori[sz]ed|forbidden|\bHTTP\s*(?:401|403)\b|not authenticated|authentication (?:failed|required)|credential|api[\s\S]?key|token (?:is )?(?:invalid|expired|missing)/iu,
    ),
    category: "Autenticação",
    summary: "O Ruvo ou o provedor recusou a autenticação desta sessão.",
    nextStep: "Confira a autenticação do provedor no Ruvo e reconecte a sessão.",
  },
  {
    test: has(
      /ECONNREFUSED|ECONNRESET|EPIPE|connection (?:refused|closed|reset)|companion local[\s\S]*não está disponível/iu,
    ),
    category: "Conexão local",
    summary: "O Velmo não conseguiu conversar com o Ruvo local.",
    nextStep: "Confirme que o Ruvo e o companion continuam ativos e tente reconectar.",
  },
  {
    test: has(/timed?\s?out|tempo limite/iu),
    category: "Tempo limite",
    summary: "O Ruvo demorou além do limite para responder.",
    nextStep: (text) =>
      /\bget_messages(?:_page)?\b/iu.test(text)
        ? "O Velmo tentou ler o histórico novamente uma vez, mas o Ruvo continuou sem responder. Você pode tentar carregar de novo ou reconectar."
        : "A operação pode ter começado antes do limite. Confira o histórico antes de reenviar para evitar duplicar alterações.",
  },
];

const FALLBACK = {
  category: "Falha da sessão Ruvo",
  summary: "Não foi possível carregar a sessão do Ruvo.",
  nextStep:
    "Tente reconectar. Se o problema persistir, consulte e compartilhe os detalhes técnicos.",
};

const GENERIC_HISTORY_CAUSE =
  /^Ruvo conectou, mas não foi possível carregar o estado e o histórico da sessão\.?$/u;

/** The cause line of a history-load failure, or null. */
export function failureCause(text: string): string | null {
  if (!text.startsWith(HISTORY_FAILURE_PREFIX)) return null;
  const rest = text.slice(HISTORY_FAILURE_PREFIX.length).trim();
  if (rest === "" || GENERIC_HISTORY_CAUSE.test(rest)) return null;
  const chars = Array.from(rest);
  if (chars.length <= CAUSE_MAX) return rest;
  return `${chars
    .slice(0, CAUSE_MAX - 1)
    .join("")
    .trimEnd()}…`;
}

/** Classifies `text`; the first matching rule wins. Pure. */
export function classifyFailure(text: string): FailureClassification {
  const trimmed = text.trim();
  const rule = RULES.find((r) => r.test(text, trimmed));
  const nextStep = rule
    ? typeof rule.nextStep === "string"
      ? rule.nextStep
      : rule.nextStep(text)
    : FALLBACK.nextStep;
  return {
    category: rule?.category ?? FALLBACK.category,
    summary: rule?.summary ?? FALLBACK.summary,
    nextStep,
    cause: failureCause(text),
    detail: trimmed || NO_DETAILS,
  };
}
