// User-facing texts of the agent RPC layer, byte for byte.

export const TEXT_TIMEOUT = (command: string) =>
  `O Ruvo não respondeu ao comando “${command}” dentro do prazo.`;
export const TEXT_REJECTED_DEFAULT = (command: string) => `Falha no comando ${command}`;
export const TEXT_SESSION_CLOSED = "A sessão Ruvo foi encerrada.";
export const TEXT_FRAME_TOO_LARGE = (command: string) =>
  `o comando ${command} excede o limite de 1 MiB`;

export const TEXT_SPLIT_INVALID = "O Ruvo enviou uma divisão inválida da resposta RPC.";
export const TEXT_SPLIT_OUT_OF_RANGE = "O Ruvo enviou um bloco RPC fora de ordem.";
export const TEXT_SPLIT_CHANGED = "O Ruvo alterou a divisão da resposta RPC durante o envio.";

export const TEXT_STREAM_INTERRUPTED =
  "A sequência de blocos RPC foi interrompida antes de chegar completa.";
export const TEXT_STREAM_BAD_METADATA =
  "O Ruvo enviou metadados inválidos nos blocos da resposta RPC.";
export const TEXT_STREAM_BAD_START = "O Ruvo iniciou a resposta RPC por um bloco fora de ordem.";
export const TEXT_STREAM_REORDERED =
  "O Ruvo alterou ou reordenou os blocos durante o envio da resposta RPC.";
export const TEXT_STREAM_OVERFLOW = "Os blocos RPC excederam o tamanho total anunciado pelo Ruvo.";
export const TEXT_STREAM_SIZE_MISMATCH =
  "A resposta RPC chegou incompleta: o tamanho não corresponde ao anunciado pelo Ruvo.";
export const TEXT_STREAM_NOT_OBJECT = "A resposta não é um objeto JSON.";
export const TEXT_STREAM_DECODE =
  "Não foi possível decodificar a resposta RPC recebida em blocos: ";

export const TEXT_HISTORY_REFUSED = "o Ruvo recusou a leitura do histórico";
export const TEXT_HISTORY_PAGE_REFUSED = "o Ruvo recusou a leitura de uma página do histórico";
export const TEXT_HISTORY_NO_LIST = "a resposta não contém a lista de mensagens desta página";
export const TEXT_HISTORY_TOTAL_CHANGED =
  "o total de mensagens mudou durante a leitura do histórico";
export const TEXT_HISTORY_COUNT = (n: number, total: number) =>
  `chegaram ${n} de ${total} mensagens`;
export const TEXT_HISTORY_REPEATED_CURSOR = "o Ruvo repetiu um cursor e a leitura não avançou";
export const TEXT_HISTORY_TOO_MANY_PAGES = "o histórico excedeu o limite de páginas esperado";

export const TEXT_GATE_REPLACED = "A sessão Ruvo foi substituída antes de ficar pronta.";
export const TEXT_GATE_SWITCHED = "A sessão Ruvo ativa foi trocada.";
export const TEXT_GATE_ENDED =
  "O processo Ruvo encerrou antes de concluir a inicialização da sessão.";
export const TEXT_GATE_READY_TIMEOUT =
  "O Ruvo não confirmou que a sessão está pronta dentro do prazo.";
