// The brand mark: a viewfinder of four rounded corners around an X.
export function Logo({ size = 48, className = '' }: { size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      fill="none"
      role="img"
      aria-label="pavolkin"
      className={className}
    >
      <g stroke="#0a9bff" strokeWidth={8} strokeLinecap="round" strokeLinejoin="round">
        <path d="M6 23v-9a8 8 0 0 1 8-8h9" />
        <path d="M41 6h9a8 8 0 0 1 8 8v9" />
        <path d="M58 41v9a8 8 0 0 1-8 8h-9" />
        <path d="M23 58h-9a8 8 0 0 1-8-8v-9" />
      </g>
      {/* A white X vanishes on the light backdrop; a dark rim under it keeps the mark whole there. */}
      <path
        d="M24 24l16 16M40 24L24 40"
        stroke="#1b222d"
        strokeWidth={11}
        strokeLinecap="round"
        className="hidden in-data-[tema=claro]:inline"
      />
      <path d="M24 24l16 16M40 24L24 40" stroke="#fff" strokeWidth={8.5} strokeLinecap="round" />
    </svg>
  );
}
