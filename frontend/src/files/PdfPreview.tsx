// Loads the PDF viewer's chunk on first use ("Carregando PDF…" meanwhile).
import type { FunctionComponent } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { base64ToBytes } from "../ui/base64";
import { OPEN_PDF_FAILED } from "./pdfModel";
import { LOADING_PDF } from "./texts";

type Viewer = FunctionComponent<{ bytes: Uint8Array }>;
let viewer: Promise<Viewer> | null = null;
const loadViewer = () =>
  (viewer ??= import("./PdfViewer").then(
    (m) => m.default,
    (e: unknown) => {
      viewer = null;
      throw e;
    },
  ));

export function PdfPreview(props: { base64: string }) {
  const bytes = useMemo(() => base64ToBytes(props.base64), [props.base64]);
  return <PdfBytesPreview bytes={bytes} />;
}

/** The viewer over bytes already in hand (a local document). */
export function PdfBytesPreview({ bytes }: { bytes: Uint8Array }) {
  const [View, setView] = useState<Viewer | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    loadViewer().then(
      (v) => live && setView(() => v),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  if (View) return <View bytes={bytes} />;
  return <p class="files-pdf__status">{failed ? OPEN_PDF_FAILED : LOADING_PDF}</p>;
}
