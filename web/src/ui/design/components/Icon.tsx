// A Material Symbols glyph by ligature name. The name is not a label, so
// assistive technology never reads it.
export function Icon(props: { name: string; class?: string }) {
  return (
    <span class={props.class ? `icon ${props.class}` : 'icon'} aria-hidden="true">
      {props.name}
    </span>
  );
}
