"""The peer: python3-recurring-ical-events over the same feed and window."""
import sys
import time
import datetime
import icalendar
import recurring_ical_events

path, rounds = sys.argv[1], int(sys.argv[2])
text = open(path, "rb").read()
times = []
count = 0
for _ in range(max(1, min(rounds, 3))):
    t0 = time.perf_counter()
    cal = icalendar.Calendar.from_ical(text)
    count = len(recurring_ical_events.of(cal).between(datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc), datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc)))
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"peer recurring-ical-events: {times[len(times) // 2]:.0f} ms (median of {len(times)}, parse included), occurrences {count}")
