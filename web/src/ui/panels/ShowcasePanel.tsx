// Every component of the library in its states, for design work: opened
// with "settings2.html?showcase"; no section of the sidebar leads here.
import { createSignal } from 'solid-js';
import {
  Button,
  Card,
  Input,
  LiveBadge,
  Modal,
  PaletteChips,
  Progress,
  RangeSlider,
  Row,
  SeedPill,
  Segmented,
  Select,
  Slider,
  SwitchRow,
  VirtualGrid,
  toast,
} from '../design/components';
import { t } from '../i18n';
import { PALETTE_CHIPS } from '../services/spaceSettings';

const TILES = Array.from({ length: 2000 }, (_, i) => i);

export function ShowcasePanel() {
  const [speed, setSpeed] = createSignal(1);
  const [bloom, setBloom] = createSignal(0.35);
  const [range, setRange] = createSignal<[number, number]>([12, 48]);
  const [choice, setChoice] = createSignal('periodic');
  const [on, setOn] = createSignal(true);
  const [off, setOff] = createSignal(false);
  const [chip, setChip] = createSignal('');
  const [segment, setSegment] = createSignal('dark');
  const [text, setText] = createSignal('');
  const [dialog, setDialog] = createSignal(false);
  const choices = [
    { value: 'off', label: 'Off' },
    { value: 'periodic', label: 'Now and then' },
    { value: 'always', label: 'Always' },
  ];

  return (
    <div class="showcase">
      <Card title="Sliders" icon="tune" note="Sample values only">
        <Row label="Speed">
          <Slider value={speed()} min={0} max={2.5} step={0.05} onInput={setSpeed} format={(v) => `${v.toFixed(2)}×`} label="Speed" />
        </Row>
        <Row label="Bloom">
          <Slider value={bloom()} min={0} max={1} onInput={setBloom} format={(v) => `${Math.round(v * 100)}%`} label="Bloom" />
        </Row>
        <Row label="Segment">
          <RangeSlider
            min={0}
            max={60}
            step={1}
            start={range()[0]}
            end={range()[1]}
            onChange={(s, e) => setRange([s, e])}
            startLabel="Start"
            endLabel="End"
          />
        </Row>
      </Card>
      <Card title="Choices" badge="2">
        <Row label="Selector">
          <Select options={choices} value={choice()} onChange={setChoice} label="Selector" />
        </Row>
        <SwitchRow icon="auto_awesome" label="Switch on" hint="With a hint line" checked={on()} onChange={setOn} />
        <SwitchRow label="Switch off" checked={off()} onChange={setOff} />
        <Segmented
          options={[
            { value: 'dark', label: t('titlebar.theme_dark'), icon: 'dark_mode' },
            { value: 'light', label: t('titlebar.theme_light'), icon: 'light_mode' },
          ]}
          value={segment()}
          onChange={setSegment}
        />
      </Card>
      <Card title="Status" icon="monitor_heart">
        <div class="stack">
          <LiveBadge active={true} />
          <LiveBadge active={false} />
          <SeedPill seed="orion-1c2d3e4f" />
        </div>
        <Row label="37 %">
          <div style={{ flex: 1 }}>
            <Progress value={37} />
          </div>
        </Row>
        <Row label="100 %">
          <div style={{ flex: 1 }}>
            <Progress value={100} />
          </div>
        </Row>
        <PaletteChips chips={PALETTE_CHIPS.map((c) => ({ id: c.id, css: c.css, title: t(c.titleKey) }))} value={chip()} onChange={setChip} />
      </Card>
      <Card title="Buttons" icon="smart_button">
        <div class="stack">
          <Button>Plain</Button>
          <Button variant="primary" icon="check">
            Primary
          </Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="danger" icon="delete">
            Danger
          </Button>
          <Button disabled>Disabled</Button>
          <Button icon="settings" title="Icon button" />
        </div>
        <Input value={text()} onInput={setText} placeholder="A field" icon="search" onSubmit={() => toast(text() || 'Enter')} />
        <div class="stack" style={{ 'margin-top': '10px' }}>
          <Button icon="open_in_new" onClick={() => setDialog(true)}>
            Dialog
          </Button>
          <Button icon="check_circle" onClick={() => toast('A confirmation')}>
            Toast
          </Button>
          <Button icon="error" variant="danger" onClick={() => toast('An error', 'err', { label: 'Retry', run: () => {} })}>
            Error toast
          </Button>
        </div>
      </Card>
      <Card title="Windowed grid · 2000" icon="grid_view" class="wide">
        <VirtualGrid items={TILES} minColumnWidth={140} rowHeight={72}>
          {(n) => (
            <div class="showcase-tile" style={{ background: `hsl(${(n * 37) % 360} 55% 38%)` }}>
              {n + 1}
            </div>
          )}
        </VirtualGrid>
      </Card>
      <Modal
        open={dialog()}
        onClose={() => setDialog(false)}
        title="Dialog"
        icon="info"
        footer={
          <>
            <Button onClick={() => setDialog(false)}>{t('common.cancel')}</Button>
            <Button variant="primary" onClick={() => setDialog(false)}>
              {t('common.save')}
            </Button>
          </>
        }
      >
        <p>Tab cycles inside; Escape closes.</p>
        <Input value={text()} onInput={setText} placeholder="A field" />
      </Modal>
    </div>
  );
}
