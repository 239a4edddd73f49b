// Texts of the first conversation view and composer, byte for byte.
export const SEND = "Enviar";
export const STOP = "Parar";
export const NOT_SENT = "A mensagem não foi enviada.";
