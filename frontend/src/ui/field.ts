import { useState } from "preact/hooks";

/**
 * The text of a field that starts as `value` and follows it whenever it changes, with its
 * setter for the user's edits. A change is taken in the render that draws it rather than in an
 * effect: effects wait for a frame, which a busy machine delays past the user's next edit, and
 * the late effect would put the old value back over that edit.
 */
export function useFollowingText(value: string): [string, (text: string) => void] {
  const [text, setText] = useState(value);
  const [followed, setFollowed] = useState(value);
  if (followed !== value) {
    setFollowed(value);
    setText(value);
    return [value, setText];
  }
  return [text, setText];
}
