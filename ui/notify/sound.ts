/**
 * The incoming-message sound: a short two-note chime, synthesised once into a WAV data URL so the
 * page needs no file of its own for it.
 */
function chimeWav(): Uint8Array {
  const rate = 16_000;
  const notes = [
    { hz: 880, seconds: 0.09 },
    { hz: 1320, seconds: 0.14 },
  ];
  const samples: number[] = [];
  for (const { hz, seconds } of notes) {
    const length = Math.round(rate * seconds);
    for (let i = 0; i < length; i++) {
      // A quick fade in and a longer fade out keep the notes free of clicks.
      const envelope = Math.min(1, i / 80) * (1 - i / length) ** 2;
      samples.push(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * envelope * 0.35 * 32767));
    }
  }
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const ascii = (at: number, text: string) =>
    [...text].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, samples.length * 2, true);
  samples.forEach((sample, i) => view.setInt16(44 + i * 2, sample, true));
  return bytes;
}

function dataUrl(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return "data:audio/wav;base64," + btoa(binary);
}

let player: HTMLAudioElement | null = null;

/**
 * Plays the chime. A machine without a sound device, or a web view that refuses to play, leaves
 * the application silent and otherwise as it was.
 */
export function playIncomingSound(): void {
  try {
    player ??= new Audio(dataUrl(chimeWav()));
    player.currentTime = 0;
    const playing = player.play();
    if (playing && typeof playing.catch === "function") playing.catch(() => {});
  } catch {
    // Nothing to play it on.
  }
}
