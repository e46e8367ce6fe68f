// Floating origin: the flight runs forever along -z, so scene coordinates are
// kept relative to an origin that follows the camera. Positions sent to the
// GPU stay small and the picture does not jitter after days of flight.
export const REBASE_SPAN = 16384;

export class FloatingOrigin {
  /** World z of the scene origin (a double; never sent to the GPU). */
  z = 0;

  /** Re-centres when the camera is too far from the origin; returns the shift applied. */
  follow(camZ: number): number {
    if (Math.abs(camZ - this.z) <= REBASE_SPAN) return 0;
    const next = Math.round(camZ);
    const shift = next - this.z;
    this.z = next;
    return shift;
  }

  /** Scene-local z of a world z. */
  local(worldZ: number): number {
    return worldZ - this.z;
  }
}
