// The files panel's own texts.
export const TREE_REFRESH_FAILED = "Não foi possível atualizar os arquivos do projeto.";
export const FOLDER_GONE =
  "Uma pasta aberta foi movida ou removida. O restante da árvore foi atualizado.";
export const EMPTY_FOLDER = "A pasta está vazia.";
export const NO_PROJECT = "Selecione uma sessão com projeto.";
export const READING_PROJECT = "Lendo projeto…";
export const LOADING = "Carregando…";
export const OPEN_FAILED_SUFFIX =
  " O arquivo continua disponível na aba para abrir sua localização no gerenciador de arquivos.";
export const RENAME_DIRTY =
  "Salve ou descarte as alterações deste arquivo antes de renomeá-lo ou mover a pasta que o contém.";
export const DELETE_DIRTY =
  "Salve ou descarte as alterações deste arquivo antes de excluí-lo ou remover a pasta que o contém.";
export const MAX_NAME_CHARS = 255;
