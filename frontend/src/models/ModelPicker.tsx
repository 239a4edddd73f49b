// The model picker: a button and its popover with the vendor column, the
// search, and the models drawn through the virtual list. `ModelPickerView`
// is the controlled view other dialogs reuse (with an automatic entry
// whose value is empty); `TopBarModelPicker` wires it to the session.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Check, ChevronDown, Star } from "lucide-preact";
import { BrandMark } from "../shared/brand/BrandMark";
import { Floating } from "../ui/Floating";
import { VirtualList } from "../ui/VirtualList";
import {
  contextLabel,
  displayName,
  filterModels,
  firstRowOf,
  isFree,
  modelKey,
  navigationOrder,
  PICKER_OVERSCAN,
  pickerRows,
  providerLabel,
  providersOf,
  rowHeight,
  stepHighlight,
  type ModelEntry,
  type PickerFilter,
  type PickerRow,
  type VendorFilter,
} from "./model";
import * as T from "./texts";
import "./models.css";

export interface AutoEntry {
  label?: string;
  detail?: string;
}

export interface ModelPickerViewProps {
  models: readonly ModelEntry[];
  /** The chosen model's key; "" for the automatic entry. */
  value: string | null;
  favorites: readonly string[];
  loading: boolean;
  error: string | null;
  disabled: boolean;
  onPick: (model: ModelEntry | null) => void;
  onToggleFavorite: (key: string) => void;
  onRefresh: () => void;
  /** Offers first an entry that picks the empty value. */
  auto?: AutoEntry | null;
  label?: string;
  /** A short button where room is scarce. */
  compact?: boolean;
}

const AUTO_KEY = "";

/** A row's key: the automatic entry's is empty. */
const keyOf = (m: ModelEntry) => (m.provider === "" && m.id === AUTO_KEY ? AUTO_KEY : modelKey(m));

const vendorEquals = (a: VendorFilter, b: VendorFilter) =>
  a.kind === b.kind &&
  (a.kind !== "provider" || (b.kind === "provider" && a.provider === b.provider));

/**
 * A closed list gives the focus back to its button: left in the list it would fall to the page,
 * or in a dialog to its first control.
 */
const focusButton = (root: HTMLElement | null) =>
  root?.querySelector<HTMLElement>(".model-picker__button")?.focus();

export function ModelPickerView(p: ModelPickerViewProps) {
  const label = p.label ?? T.PICKER_LABEL;
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState<PickerFilter>({
    vendor: { kind: "all" },
    freeOnly: false,
    search: "",
  });
  const [highlight, setHighlight] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const favorites = useMemo(() => new Set(p.favorites), [p.favorites]);
  const current =
    p.value && p.value !== AUTO_KEY
      ? (p.models.find((m) => modelKey(m) === p.value) ?? null)
      : null;
  const freeCount = useMemo(() => p.models.filter(isFree).length, [p.models]);
  const providers = useMemo(() => providersOf(p.models), [p.models]);
  const filtered = useMemo(
    () => filterModels(p.models, filter, favorites, p.value || null),
    [p.models, filter, favorites, p.value],
  );
  const rows = useMemo(() => {
    const r = pickerRows(filtered, filter, favorites, T.FAVORITES_GROUP);
    if (!p.auto) return r;
    const auto: PickerRow = { kind: "model", key: "auto", model: { provider: "", id: AUTO_KEY } };
    return [auto, ...r];
  }, [filtered, filter, favorites, p.auto]);
  const order = useMemo(() => navigationOrder(rows).map((k) => (k === "/" ? AUTO_KEY : k)), [rows]);
  const highlighted = shownHighlight(highlight, order, p.value);
  const revealIndex =
    highlighted === null
      ? null
      : highlighted === AUTO_KEY && p.auto
        ? 0
        : firstRowOf(rows, highlighted);

  // The next opening starts on the current model again.
  const close = () => {
    setOpen(false);
    setFilter((f) => ({ ...f, search: "" }));
    setHighlight(null);
  };
  useEffect(() => {
    if (!open) return;
    search.current?.focus();
    const outside = (e: MouseEvent) => {
      if (e.target instanceof Node && root.current && !root.current.contains(e.target)) close();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const pick = (m: ModelEntry) => {
    close();
    focusButton(root.current);
    p.onPick(keyOf(m) === AUTO_KEY ? null : m);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight(stepHighlight(order, highlighted, e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = rows.find((r) => r.kind === "model" && keyOf(r.model) === highlighted);
      if (row && row.kind === "model") pick(row.model);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
      focusButton(root.current);
    }
  };

  const searching = filter.search.trim() !== "" || filter.vendor.kind !== "all";
  const emptyText =
    p.error ?? (filter.freeOnly ? T.EMPTY_FREE : searching ? T.EMPTY_FILTERED : T.EMPTY_NONE);

  const renderRow = (r: PickerRow) => (
    <PickerRowView
      row={r}
      highlighted={highlighted}
      value={p.value}
      favorites={favorites}
      auto={p.auto ?? null}
      onHover={setHighlight}
      onPick={pick}
      onToggleFavorite={p.onToggleFavorite}
    />
  );

  return (
    <div class="model-picker" ref={root} onKeyDown={open ? onKey : undefined}>
      <PickerButton
        current={current}
        text={buttonText(p, current)}
        label={p.label ?? T.PICKER_LABEL}
        compact={p.compact}
        open={open}
        error={p.error}
        disabled={p.disabled}
        onClick={() => (open ? close() : setOpen(true))}
      />
      {open && (
        <Floating anchor={root} class="model-picker__popover" role="dialog" label={label}>
          <VendorColumn
            filter={filter}
            setFilter={setFilter}
            freeCount={freeCount}
            providers={providers}
          />
          <div class="model-picker__main">
            <input
              ref={search}
              type="search"
              class="model-picker__search"
              placeholder={T.SEARCH_PLACEHOLDER}
              aria-label={T.SEARCH_PLACEHOLDER}
              value={filter.search}
              onInput={(e) =>
                setFilter((f) => ({ ...f, search: (e.currentTarget as HTMLInputElement).value }))
              }
            />
            {filter.freeOnly && <p class="model-picker__note">{T.FREE_NOTE}</p>}
            {filtered.length === 0 ? (
              <>
                {p.auto && renderRow(rows[0]!)}
                <EmptyList error={p.error} text={emptyText} onRefresh={p.onRefresh} />
              </>
            ) : (
              <VirtualList
                class="model-picker__list"
                role="listbox"
                label={p.label ?? T.PICKER_LABEL}
                rows={rows}
                rowKey={(r) => r.key}
                rowHeight={rowHeight}
                render={renderRow}
                overscan={PICKER_OVERSCAN}
                scrollToTopKey={`${filter.search}|${filter.freeOnly}|${JSON.stringify(filter.vendor)}`}
                revealIndex={revealIndex}
              />
            )}
          </div>
        </Floating>
      )}
    </div>
  );
}

/**
 * The highlighted row while the list has any: the one the user moved to while the list shows it,
 * else the current model, else the first row (also when the picker opened before the models
 * arrived, so Enter always has a model to pick).
 */
function shownHighlight(moved: string | null, order: readonly string[], value: string | null) {
  if (moved !== null && order.includes(moved)) return moved;
  return value !== null && order.includes(value) ? value : (order[0] ?? null);
}

/** The button's text: the chosen model, the automatic entry, or what the list is doing. */
function buttonText(p: ModelPickerViewProps, current: ModelEntry | null): string {
  if (current) return displayName(current);
  if (p.auto && p.value === AUTO_KEY) return p.auto.label ?? T.AUTO_ENTRY_LABEL;
  return p.loading ? T.PICKER_LOADING : T.PICKER_CHOOSE;
}

function PickerButton(p: {
  current: ModelEntry | null;
  text: string;
  label: string;
  compact?: boolean;
  open: boolean;
  error: string | null;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      class={`model-picker__button${p.compact ? " model-picker__button--compact" : ""}`}
      aria-label={p.label}
      aria-haspopup="listbox"
      aria-expanded={p.open}
      title={p.error ?? T.PICKER_TOOLTIP}
      disabled={p.disabled}
      onClick={p.onClick}
    >
      {p.current && (
        <BrandMark identity={modelKey(p.current)} fallback={p.current.provider} size={16} />
      )}
      <span class="model-picker__current">{p.text}</span>
      <ChevronDown size={14} aria-hidden="true" />
    </button>
  );
}

/** Where the list would be when no model matches, with its refresh or retry button. */
function EmptyList(p: { error: string | null; text: string; onRefresh: () => void }) {
  return (
    <div class="model-picker__empty" role={p.error ? "alert" : "status"}>
      <p>{p.text}</p>
      <button type="button" onClick={p.onRefresh}>
        {p.error ? T.RETRY : T.REFRESH_LIST}
      </button>
    </div>
  );
}

/** One row of the list: a gap, a provider heading, or a model (or the automatic entry). */
function PickerRowView({
  row: r,
  highlighted,
  value,
  favorites,
  auto,
  onHover,
  onPick,
  onToggleFavorite,
}: {
  row: PickerRow;
  highlighted: string | null;
  value: string | null;
  favorites: ReadonlySet<string>;
  auto: AutoEntry | null;
  onHover: (key: string) => void;
  onPick: (m: ModelEntry) => void;
  onToggleFavorite: (key: string) => void;
}) {
  if (r.kind === "gap") return <div class="model-picker__gap" aria-hidden="true" />;
  if (r.kind === "heading")
    return (
      <div class="model-picker__heading" role="presentation">
        <span>{r.label}</span>
        <span class="model-picker__count">{r.count}</span>
      </div>
    );
  const m = r.model;
  const key = keyOf(m);
  const isAuto = key === AUTO_KEY;
  const name = isAuto ? (auto?.label ?? T.AUTO_ENTRY_LABEL) : displayName(m);
  const fav = favorites.has(key);
  return (
    <div
      class={`model-picker__row${key === highlighted ? " is-highlighted" : ""}`}
      role="option"
      aria-selected={key === value}
      data-model={key}
      onMouseEnter={() => onHover(key)}
      onClick={() => onPick(m)}
    >
      {isAuto ? (
        <span class="model-picker__auto-mark" aria-hidden="true" />
      ) : (
        <BrandMark identity={key} fallback={m.provider} size={18} />
      )}
      <span class="model-picker__names">
        <span class="model-picker__name">{name}</span>
        <span class="model-picker__id">
          {isAuto ? (auto?.detail ?? T.AUTO_ENTRY_DETAIL) : name !== m.id ? m.id : ""}
        </span>
      </span>
      {!isAuto && m.contextWindow ? (
        <span class="model-picker__ctx">{contextLabel(m.contextWindow)}</span>
      ) : null}
      {!isAuto && isFree(m) && <span class="model-picker__free">{T.FREE_BADGE}</span>}
      {!isAuto && (
        <button
          type="button"
          class={`icon-button model-picker__star${fav ? " is-on" : ""}`}
          aria-pressed={fav}
          aria-label={fav ? T.FAVORITE_REMOVE : T.FAVORITE_ADD}
          title={fav ? T.FAVORITE_REMOVE : T.FAVORITE_ADD}
          tabIndex={-1}
          onClick={(e) => {
            e.stopPropagation();
            onToggleFavorite(key);
          }}
        >
          <Star size={14} aria-hidden="true" />
        </button>
      )}
      <span class="model-picker__check">{key === value && <Check size={14} aria-label="" />}</span>
    </div>
  );
}

/** The vendor column: all, favourites, the free switch and one button per provider. */
function VendorColumn({
  filter,
  setFilter,
  freeCount,
  providers,
}: {
  filter: PickerFilter;
  setFilter: (update: (f: PickerFilter) => PickerFilter) => void;
  freeCount: number;
  providers: readonly string[];
}) {
  const setVendor = (vendor: VendorFilter) => setFilter((f) => ({ ...f, vendor }));
  return (
    <div class="model-picker__vendors">
      <VendorButton
        active={filter.vendor.kind === "all"}
        onClick={() => setVendor({ kind: "all" })}
        label={T.ALL_VENDORS}
      />
      <VendorButton
        active={filter.vendor.kind === "favorites"}
        onClick={() => setVendor({ kind: "favorites" })}
        label={T.FAVORITE_MODELS}
      />
      <label class="model-picker__free-switch">
        <input
          type="checkbox"
          role="switch"
          checked={filter.freeOnly}
          onChange={(e) =>
            setFilter((f) => ({ ...f, freeOnly: (e.currentTarget as HTMLInputElement).checked }))
          }
        />
        <span>{T.FREE_MODELS}</span>
        <span class="model-picker__count">{freeCount}</span>
      </label>
      {providers.map((prov) => (
        <VendorButton
          key={prov}
          active={vendorEquals(filter.vendor, { kind: "provider", provider: prov })}
          onClick={() => setVendor({ kind: "provider", provider: prov })}
          label={providerLabel(prov)}
          provider={prov}
        />
      ))}
    </div>
  );
}

function VendorButton(p: {
  active: boolean;
  onClick: () => void;
  label: string;
  provider?: string;
}) {
  return (
    <button
      type="button"
      class={`model-picker__vendor${p.active ? " is-active" : ""}`}
      aria-pressed={p.active}
      onClick={p.onClick}
    >
      {p.provider && <BrandMark identity={p.provider} fallback={p.provider} size={14} />}
      <span>{p.label}</span>
    </button>
  );
}
