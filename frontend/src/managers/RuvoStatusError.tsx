// A listing failure of a manager dialog: the classified failure, its cause
// and the technical details, without the session banner's buttons.
import { FailureDetails } from "../shell/SessionFailureBanner";
import * as T from "./texts";

export default function RuvoStatusError({ text, retry }: { text: string; retry?: () => void }) {
  return (
    <div class="failure managers__failure" role="alert">
      <FailureDetails text={text} />
      {retry && (
        <button type="button" class="managers__retry" onClick={retry}>
          {T.TRY_AGAIN}
        </button>
      )}
    </div>
  );
}
