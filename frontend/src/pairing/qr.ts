// QR codes as images: qrcode's SVG as a data address, error correction M,
// margin 2, at the given width in pixels.
import QRCode from "qrcode";

export const qrImage = async (text: string, width: number): Promise<string> =>
  "data:image/svg+xml;charset=utf-8," +
  encodeURIComponent(
    await QRCode.toString(text, { type: "svg", errorCorrectionLevel: "M", margin: 2, width }),
  );
