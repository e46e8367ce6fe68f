// A thumbnail that the page's content security policy lets through: YouTube
// images, data: addresses and local files load directly; any other host is
// fetched by the native thumbnail cache first.
import { Show, createResource } from 'solid-js';
import { cachedThumbUrl } from '../../services/catalog';

const DIRECT = /^(data:|asset:|https:\/\/(i\.ytimg\.com|img\.youtube\.com)\/)/i;

export function Thumb(props: { src: string | null | undefined; class?: string }) {
  const [address] = createResource(
    () => props.src ?? '',
    async (src) => (src === '' || DIRECT.test(src) ? src : (await cachedThumbUrl(src)) || src),
  );
  return (
    <Show when={address()}>
      {(src) => <img class={props.class} src={src()} alt="" loading="lazy" />}
    </Show>
  );
}
