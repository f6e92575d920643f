export interface BrandMarkProps {
  /** Edge of the mark itself. */
  size: number;
  /** Edge of the white tile around it; the mark fills the tile when left out. */
  tile?: number;
  radius: number;
  className?: string;
}

/** The KIVO mark, always on a white rounded tile. */
export function BrandMark({ size, tile = size, radius, className }: BrandMarkProps) {
  return (
    <span
      className={className ? `tg-brand-tile ${className}` : "tg-brand-tile"}
      style={{ width: tile, height: tile, minWidth: tile, borderRadius: radius }}
    >
      <img src="/kivo_mark_light.png" alt="KIVO" width={size} height={size} draggable={false} />
    </span>
  );
}
