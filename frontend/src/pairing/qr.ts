// QR codes as images: qrcode's SVG as a data address, error correction M,
// margin 2, at the given width in pixels. The library loads on first use,
// off the first screen.
export async function qrImage(text: string, width: number): Promise<string> {
  const { default: QRCode } = await import("qrcode");
  const svg = await QRCode.toString(text, {
    type: "svg",
    errorCorrectionLevel: "M",
    margin: 2,
    width,
  });
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}
