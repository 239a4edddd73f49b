// The pairing record in the browser's indexed database: one store, one key.
// A record that fails the credential checks reads as absent. Every failure
// is an error value carrying the text the phone dialog shows.
import { readCredentials, type PairingCredentials } from "./catalog";

export const PAIRING_DB = "ruvo-studio-mobile-pairing";
const STORE = "publisher";
const KEY = "active";

export const RECORD_FAILURES = {
  open: "Não foi possível abrir o armazenamento local do pareamento.",
  blocked: "Feche outra janela do Roruvo para atualizar o pareamento do celular.",
  access: "Falha ao acessar o pareamento salvo neste dispositivo.",
  aborted: "O armazenamento do pareamento foi interrompido.",
} as const;

export class RecordError extends Error {}

/** Where the credentials live; the publisher's storage seam. */
export interface PairingRecord {
  read(): Promise<PairingCredentials | null>;
  write(c: PairingCredentials): Promise<void>;
  remove(): Promise<void>;
}

function openDb(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let req: IDBOpenDBRequest;
    try {
      req = factory.open(PAIRING_DB, 1);
    } catch {
      reject(new RecordError(RECORD_FAILURES.open));
      return;
    }
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onblocked = () => reject(new RecordError(RECORD_FAILURES.blocked));
    req.onerror = () => reject(new RecordError(RECORD_FAILURES.open));
    req.onsuccess = () => {
      // Another page asking for a newer version must not wait on this one.
      req.result.onversionchange = () => req.result.close();
      resolve(req.result);
    };
  });
}

function run<T>(
  factory: IDBFactory,
  mode: IDBTransactionMode,
  step: (store: IDBObjectStore) => IDBRequest,
): Promise<T> {
  return openDb(factory).then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        let result: T;
        try {
          const tx = db.transaction(STORE, mode);
          const req = step(tx.objectStore(STORE));
          req.onsuccess = () => (result = req.result as T);
          tx.oncomplete = () => {
            db.close();
            resolve(result);
          };
          tx.onerror = () => {
            db.close();
            reject(new RecordError(RECORD_FAILURES.access));
          };
          tx.onabort = () => {
            db.close();
            reject(new RecordError(tx.error ? RECORD_FAILURES.access : RECORD_FAILURES.aborted));
          };
        } catch {
          db.close();
          reject(new RecordError(RECORD_FAILURES.access));
        }
      }),
  );
}

/** The record kept in `factory`'s database "ruvo-studio-mobile-pairing". */
export function indexedPairingRecord(factory: IDBFactory): PairingRecord {
  return {
    read: async () => readCredentials(await run<unknown>(factory, "readonly", (s) => s.get(KEY))),
    write: (c) => run<void>(factory, "readwrite", (s) => s.put({ ...c }, KEY)).then(() => {}),
    remove: () => run<void>(factory, "readwrite", (s) => s.delete(KEY)).then(() => {}),
  };
}
