// Texts of the first conversation view and composer, byte for byte.
export const SEND = "Enviar";
export const STOP = "Parar";
export const PICK_SESSION_FIRST = "Escolha uma sessão antes de enviar uma mensagem.";
export const STILL_OPENING = "A sessão ainda está sendo aberta. Aguarde a conexão terminar antes de enviar.";
export const NOT_SENT = "A mensagem não foi enviada.";
