// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@solidjs/testing-library';
import { createSignal } from 'solid-js';
import { Button, Modal, Select, Toasts, clampRange, gridGeometry, toast, toasts, visibleRows } from '../../../src/ui/design/components';

afterEach(cleanup);

function DialogFixture(props: { onClose?: () => void }) {
  const [open, setOpen] = createSignal(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      <Modal
        open={open()}
        onClose={() => {
          props.onClose?.();
          setOpen(false);
        }}
        title="Title"
        footer={
          <>
            <button type="button">first-footer</button>
            <button type="button" disabled>
              disabled
            </button>
            <button type="button">last</button>
          </>
        }
      >
        <input aria-label="field" />
      </Modal>
    </>
  );
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

describe('Modal', () => {
  test('takes the focus, cycles Tab inside and gives the focus back on close', async () => {
    render(() => <DialogFixture />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-labelledby')).toBe(screen.getByText('Title').id);
    const close = screen.getByRole('button', { name: 'Закрыть' });
    expect(document.activeElement).toBe(close);

    screen.getByText('last').focus();
    tab();
    expect(document.activeElement).toBe(close);
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('last'));

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test('a focus that strays outside is pulled back to the first element', () => {
    render(() => <DialogFixture />);
    fireEvent.click(screen.getByText('opener'));
    screen.getByText('opener').focus();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Закрыть' }));
  });

  test('a press on the veil closes, a press inside the dialog does not', () => {
    const onClose = vi.fn();
    render(() => <DialogFixture onClose={onClose} />);
    fireEvent.click(screen.getByText('opener'));
    fireEvent.pointerDown(screen.getByLabelText('field'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(document.querySelector('.modal-veil')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
  });

  const shown = () => Array.from(document.querySelectorAll('.toast')).map((el) => el.textContent);

  test('stack in order; an error stays 6.5 s, a confirmation 3.2 s', () => {
    render(() => <Toasts />);
    toast('saved');
    toast('broken', 'err');
    expect(shown()).toEqual(['check_circlesaved', 'errorbroken']);
    expect(document.querySelector('.toasts')!.getAttribute('aria-live')).toBe('polite');
    vi.advanceTimersByTime(3199);
    expect(shown()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(shown()).toEqual(['errorbroken']);
    vi.advanceTimersByTime(6500 - 3200);
    expect(shown()).toEqual([]);
  });

  test('hovering pauses the countdown; leaving resumes it with what was left', () => {
    render(() => <Toasts />);
    toast('broken', 'err');
    const el = document.querySelector('.toast')!;
    vi.advanceTimersByTime(2000);
    fireEvent.mouseEnter(el);
    vi.advanceTimersByTime(10_000);
    expect(shown()).toHaveLength(1);
    fireEvent.mouseLeave(el);
    vi.advanceTimersByTime(4499);
    expect(shown()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown()).toEqual([]);
  });

  test('a click dismisses; the action runs once and dismisses', () => {
    render(() => <Toasts />);
    const run = vi.fn();
    toast('one');
    toast('two', 'err', { label: 'Retry', run });
    fireEvent.click(document.querySelector('.toast')!);
    expect(shown()).toEqual(['errortwoRetry']);
    fireEvent.click(screen.getByText('Retry'));
    expect(run).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([]);
  });
});

describe('Select', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta' },
    { value: 'c', label: 'Gamma' },
  ];

  function fixture() {
    const [value, setValue] = createSignal('b');
    render(() => (
      <>
        <Select options={options} value={value()} onChange={setValue} label="Pick" />
        <span data-testid="out">{value()}</span>
      </>
    ));
    return screen.getByRole('button', { name: 'Pick' });
  }
  const active = () => document.querySelector('.select-option.active')?.textContent;

  test('opens on the current option; arrows move clamped at the ends; Enter picks', () => {
    Element.prototype.scrollIntoView = () => {};
    const button = fixture();
    fireEvent.click(button);
    expect(active()).toBe('Beta');
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    expect(active()).toBe('Gamma');
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    expect(active()).toBe('Alpha');
    fireEvent.keyDown(button, { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByTestId('out').textContent).toBe('a');
  });

  test('Escape and a press outside close without a change', () => {
    const button = fixture();
    fireEvent.click(button);
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByTestId('out').textContent).toBe('b');
  });
});

test('an icon button is named by its label, else by its tooltip', () => {
  render(() => (
    <>
      <Button icon="save" title="Save it" />
      <Button icon="close" title="tip" label="Close it" />
    </>
  ));
  expect(screen.getByRole('button', { name: 'Save it' })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Close it' })).toBeTruthy();
});

describe('layout arithmetic', () => {
  test.each([
    // width, items, min column, row height, gap -> columns, rows, height
    [1000, 2000, 140, 72, 14, 6, 334, 334 * 86 - 14],
    [100, 5, 140, 72, 14, 1, 5, 5 * 86 - 14],
    [0, 0, 140, 72, 14, 1, 0, 0],
  ])('grid %i px wide, %i items', (width, count, min, row, gap, columns, rows, height) => {
    expect(gridGeometry(width, count, min, row, gap)).toEqual({ columns, pitch: row + gap, rows, height });
  });

  test('visible rows keep two rows of overscan and stop at the ends', () => {
    expect(visibleRows(0, 600, 86, 334, 2)).toEqual({ first: 0, last: 9 });
    expect(visibleRows(8600, 600, 86, 334, 2)).toEqual({ first: 98, last: 109 });
    expect(visibleRows(334 * 86, 600, 86, 334, 2)).toEqual({ first: 332, last: 334 });
  });

  test('range handles at the right edge can still be separated', () => {
    expect(clampRange(60, 60, 1, 'start')).toEqual([59, 60]);
    expect(clampRange(10, 5, 1, 'end')).toEqual([10, 11]);
  });
});
