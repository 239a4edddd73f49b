import { describe, expect, it } from "vitest";
import { classifyFailure } from "../../src/shell/classify";

const TIMEOUT_HISTORY =
  "O Velmo tentou ler o histórico novamente uma vez, mas o Ruvo continuou sem responder. Você pode tentar carregar de novo ou reconectar.";
const TIMEOUT_OTHER =
  "A operação pode ter começado antes do limite. Confira o histórico antes de reenviar para evitar duplicar alterações.";

describe("failure classification", () => {
  it.each([
    ["Nothing to compact yet", "Compactação não necessária"],
    ["error: SESSION TOO SMALL", "Compactação não necessária"],
    ["Ruvo não encontrado. Procurei em /usr/bin", "Instalação do Ruvo"],
    ["ruvo NÃO encontrado.", "Instalação do Ruvo"],
    ["x Ruvo não encontrado.", "Falha da sessão Ruvo"],
    ["the response exceeded the transport limit", "Limite da resposta"],
    ["Payload Too Large", "Limite da resposta"],
    ["  O companion respondeu com HTTP 500.", "Conexão local"],
    ["O companion respondeu com HTTPS", "Falha da sessão Ruvo"],
    ["Origem local não autorizada", "Conexão local"],
    ["Origem local não autorizada.", "Conexão local"],
    ["Origem local não autorizada agora", "Falha da sessão Ruvo"],
    ["401 Unauthorized", "Autenticação"],
    ["unauthorised client", "Autenticação"],
    ["Forbidden", "Autenticação"],
    ["HTTP 403", "Autenticação"],
    ["HTTP403", "Autenticação"],
    ["HTTP 4031", "Falha da sessão Ruvo"],
    ["user not authenticated", "Autenticação"],
    ["Authentication required", "Autenticação"],
    ["missing credentials", "Autenticação"],
    ["invalid API key", "Autenticação"],
    ["api_key missing", "Autenticação"],
    ["apikey", "Autenticação"],
    ["api  key", "Falha da sessão Ruvo"],
    ["token is expired", "Autenticação"],
    ["token missing", "Autenticação"],
    ["connect ECONNREFUSED 127.0.0.1:8787", "Conexão local"],
    ["write EPIPE", "Conexão local"],
    ["Connection reset by peer", "Conexão local"],
    [
      "O companion local em http://localhost:8787 não está disponível. Inicie `npm run companion` na pasta do projeto e tente novamente.",
      "Conexão local",
    ],
    ["request timed out", "Tempo limite"],
    ["Timeout", "Tempo limite"],
    ["time out", "Tempo limite"],
    ["a operação excedeu o tempo limite", "Tempo limite"],
    ["algo inesperado", "Falha da sessão Ruvo"],
    ["", "Falha da sessão Ruvo"],
  ])("%j → %s", (text, category) => {
    expect(classifyFailure(text).category).toBe(category);
  });

  it("gives each category its summary and next step", () => {
    expect(classifyFailure("ECONNRESET")).toMatchObject({
      summary: "O Velmo não conseguiu conversar com o Ruvo local.",
      nextStep: "Confirme que o Ruvo e o companion continuam ativos e tente reconectar.",
    });
    expect(classifyFailure("O companion respondeu com HTTP 200.")).toMatchObject({
      summary: "Esta interface não está conectada ao companion do Velmo.",
      nextStep: "Confira o endereço em Conexão e dados ou abra o aplicativo instalado.",
    });
    expect(classifyFailure("")).toMatchObject({
      summary: "Não foi possível carregar a sessão do Ruvo.",
      nextStep:
        "Tente reconectar. Se o problema persistir, consulte e compartilhe os detalhes técnicos.",
      detail: "O Ruvo não forneceu detalhes para esta falha.",
      cause: null,
    });
  });

  it("a history time-out naming get_messages_page gets the history next step and its cause line", () => {
    const text = "Falha ao carregar a sessão: request timeout while running get_messages_page";
    expect(classifyFailure(text)).toEqual({
      category: "Tempo limite",
      summary: "O Ruvo demorou além do limite para responder.",
      nextStep: TIMEOUT_HISTORY,
      cause: "request timeout while running get_messages_page",
      detail: text,
    });
    expect(classifyFailure("get_messagesX timeout").nextStep).toBe(TIMEOUT_OTHER);
    expect(classifyFailure("GET_MESSAGES timed out").nextStep).toBe(TIMEOUT_HISTORY);
  });

  it.each([
    ["Falha ao carregar a sessão:   ", null],
    [
      "Falha ao carregar a sessão: Ruvo conectou, mas não foi possível carregar o estado e o histórico da sessão.",
      null,
    ],
    [
      "Falha ao carregar a sessão: Ruvo conectou, mas não foi possível carregar o estado e o histórico da sessão",
      null,
    ],
    ["Outra falha: x", null],
    [
      "Falha ao carregar a sessão:  get_messages: unknown command  ",
      "get_messages: unknown command",
    ],
    [
      "Falha ao carregar a sessão: Ruvo conectou, mas não foi possível carregar o estado e o histórico da sessão. E mais",
      "Ruvo conectou, mas não foi possível carregar o estado e o histórico da sessão. E mais",
    ],
    ["Falha ao carregar a sessão: " + "a".repeat(240), "a".repeat(240)],
    ["Falha ao carregar a sessão: " + "a".repeat(238) + "   bbbb", "a".repeat(238) + "…"],
  ])("cause line of %j", (text, cause) => {
    expect(classifyFailure(text).cause).toBe(cause);
  });
});
