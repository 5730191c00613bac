import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import ConfirmDialog from '../src/lib/components/ConfirmDialog.svelte';
import { askConfirm, resetStore } from '../src/lib/store.svelte';

const settle = async () => {
  await tick();
  await Promise.resolve();
};

describe('dialog keyboard', () => {
  let opener: HTMLButtonElement;
  beforeEach(() => {
    resetStore();
    opener = document.createElement('button');
    opener.textContent = 'open';
    document.body.appendChild(opener);
    opener.focus();
  });
  afterEach(() => {
    cleanup();
    opener.remove();
    resetStore();
  });

  const ask = () =>
    askConfirm({
      title: '结束「x」？',
      buttons: [
        { label: '取消', value: 'no', kind: 'plain' },
        { label: '结束', value: 'yes', kind: 'danger' },
      ],
    });

  it('takes the focus on its default button, keeps Tab inside, and gives the focus back', async () => {
    render(ConfirmDialog);
    const p = ask();
    await settle();
    const cancel = screen.getByText('取消');
    const end = screen.getByText('结束');
    expect(document.activeElement).toBe(end);
    await fireEvent.keyDown(end, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    await fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(end);
    await fireEvent.keyDown(end, { key: 'Tab' });
    await fireEvent.keyDown(cancel, { key: 'Tab' });
    expect(document.activeElement).toBe(end);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await expect(p).resolves.toBe('no');
    await settle();
    expect(document.activeElement).toBe(opener);
  });

  it('Enter runs the default button, unless it is pressed on another button', async () => {
    render(ConfirmDialog);
    const p = ask();
    await settle();
    await fireEvent.keyDown(window, { key: 'Enter' });
    await expect(p).resolves.toBe('yes');
    const q = ask();
    await settle();
    const cancel = screen.getByText('取消');
    await fireEvent.keyDown(cancel, { key: 'Enter' }); // the button's own click answers
    expect(screen.queryByTestId('confirm')).not.toBeNull();
    await fireEvent.click(cancel);
    await expect(q).resolves.toBe('no');
  });
});
