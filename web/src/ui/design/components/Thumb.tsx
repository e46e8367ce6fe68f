// A picture that respects the page's image policy: data: addresses and
// YouTube's image hosts load directly; any other remote picture goes through
// the native thumbnail cache, and one that cannot be cached shows the
// placeholder glyph (never the remote address itself).
import { Show, createResource } from 'solid-js';
import { cachedThumbUrl, loadsDirectly } from '../../services/catalog';
import { Icon } from './Icon';

export function Thumb(props: { src: string | null | undefined; placeholder?: string; class?: string }) {
  const [address] = createResource(
    () => props.src ?? '',
    async (src) => (loadsDirectly(src) ? src : cachedThumbUrl(src)),
  );
  const shown = () => (address.loading ? '' : (address() ?? ''));
  return (
    <Show when={shown() !== ''} fallback={<Icon name={props.placeholder ?? 'image'} />}>
      <img class={props.class} src={shown()} alt="" loading="lazy" />
    </Show>
  );
}
