import { describe, expect, it } from 'vitest';
import { fitBox, previewUrl } from './vista';

describe('the picture box', () => {
  it.each([
    ['a wide area', { width: 800, height: 300 }, { width: 1000, height: 600 }, { width: 500, height: 300 }],
    ['a tall area', { width: 500, height: 900 }, { width: 1000, height: 600 }, { width: 500, height: 300 }],
    ['enlarged to fill', { width: 2000, height: 2000 }, { width: 100, height: 50 }, { width: 2000, height: 1000 }],
    ['never below one pixel', { width: 10, height: 10 }, { width: 10000, height: 1 }, { width: 10, height: 1 }],
  ])('%s', (_name, available, region, box) => {
    expect(fitBox(available, region)).toEqual(box);
  });

  it.each([
    ['an area not measured yet', { width: -32, height: -32 }, { width: 1000, height: 600 }],
    ['an area without height', { width: 400, height: 0 }, { width: 1000, height: 600 }],
    ['a region without width', { width: 400, height: 300 }, { width: 0, height: 600 }],
  ])('%s leaves the box to the area', (_name, available, region) => {
    expect(fitBox(available, region)).toBeNull();
  });
});

describe('the picture address', () => {
  it('is the shell\'s asset address of the path', () => {
    expect(previewUrl('/tmp/pavolkin/sessions/ab/capture.png', (p) => `asset://localhost/${encodeURIComponent(p)}`)).toBe(
      'asset://localhost/%2Ftmp%2Fpavolkin%2Fsessions%2Fab%2Fcapture.png',
    );
  });

  it('is empty when there is no path or no shell to make it', () => {
    expect(previewUrl('', () => 'asset://x')).toBe('');
    expect(
      previewUrl('/a.png', () => {
        throw new Error('no shell');
      }),
    ).toBe('');
  });
});
