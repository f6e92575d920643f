import { render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";

/** Shows its text only after `after` milliseconds, as a slow answer or a slow render would. */
function Late({ after }: { after: number }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), after);
    return () => clearTimeout(timer);
  }, [after]);
  return shown ? <p>готово</p> : null;
}

// On a loaded machine a state can take seconds to arrive; the suite's waits must keep looking
// for it well past Testing Library's own one-second limit.
it("a wait looks for a state that comes later than a second", async () => {
  render(<Late after={1500} />);
  expect(await screen.findByText("готово")).toBeInTheDocument();
});
