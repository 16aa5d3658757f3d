"""The demo's report (scripts/demo --report): a week of nightly runs of vkfriends-export --history
against the offline stand-in, whose lists change from night to night, and the report of that history
with a picture of it.

Eleven members in three circles (a campus, a club, an office) whose friends overlap within each
circle and a little across; every night a few friends come and go, one account is deleted, one
member's list cannot be read on the fourth night. Each night's run is recorded at the time it
stands for (faketime), seven days from tomorrow at 03:15 UTC, within the test certificates' month.
"""

import datetime
import json
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import page_browser  # noqa: E402

NIGHTS = 7
UNREADABLE = ("100000302", 3)  # this member's list fails on the fourth night
DELETED = ("200000105", 4)  # this account is deleted from the fifth night on

# First and last names that go together.
NAMES = [
    (["Анна", "Мария", "Ольга", "Елена", "Наталья", "Татьяна", "Ирина", "Юлия", "Светлана", "Ксения"],
     ["Иванова", "Смирнова", "Попова", "Лебедева", "Новикова", "Волкова", "Орлова", "Зайцева", "Белова"]),
    (["Иван", "Алексей", "Дмитрий", "Сергей", "Павел", "Андрей", "Михаил", "Николай", "Артём", "Олег"],
     ["Петров", "Кузнецов", "Соколов", "Козлов", "Морозов", "Фёдоров", "Никитин", "Белов", "Орлов"]),
]
CIRCLES = {
    "campus": (["100000101", "100000102", "100000103", "100000104"], 200000100, 70),
    "club": (["100000201", "100000202", "100000203", "100000204"], 200000300, 55),
    "office": (["100000301", "100000302", "100000303"], 200000500, 45),
}
BRIDGES = range(200000900, 200000912)  # people known in more than one circle


def person(pid, rng_names):
    return {"id": pid, "first_name": rng_names[pid][0], "last_name": rng_names[pid][1]}


def plan_lists():
    """Night by night, each member's friends: {night: {member: [ids]}}, and everyone's names."""
    rng = random.Random(20261219)
    names = {}
    lists = {}
    members = [m for circle in CIRCLES.values() for m in circle[0]]
    for pid in list(map(int, members)) + list(BRIDGES) + list(range(200000100, 200000800)):
        firsts, lasts = rng.choice(NAMES)
        names[pid] = (rng.choice(firsts), rng.choice(lasts))
    for circle, (own, pool_start, pool_size) in CIRCLES.items():
        pool = list(range(pool_start, pool_start + pool_size))
        for member in own:
            friends = set(rng.sample(pool, int(pool_size * rng.uniform(0.45, 0.7))))
            friends |= {int(m) for m in own if m != member}
            friends |= set(rng.sample(list(BRIDGES), rng.randint(1, 4)))
            private_start = pool_start + 150 + 30 * own.index(member)
            friends |= set(range(private_start, private_start + rng.randint(10, 25)))
            lists[member] = friends
    # Two members known across circles make the groups touch.
    lists["100000104"].add(100000201)
    lists["100000201"].add(100000104)
    lists["100000203"].add(100000301)
    lists["100000301"].add(100000203)
    nights = []
    for night in range(NIGHTS):
        if night > 0:
            for member, friends in lists.items():
                circle = next(c for c in CIRCLES.values() if member in c[0])
                pool = range(circle[1], circle[1] + circle[2])
                growth = 4 if member == "100000202" else 1  # one member's campaign
                friends |= set(rng.sample(list(pool), rng.randint(0, 2) + growth))
                for gone in rng.sample(sorted(friends - {int(m) for m in circle[0]}), rng.randint(0, 2)):
                    friends.discard(gone)
        nights.append({member: sorted(friends) for member, friends in lists.items()})
    return nights, names


def write_replies(folder, night, lists, names):
    for member, friends in lists.items():
        if (member, night) == (UNREADABLE[0], UNREADABLE[1]):
            with open(os.path.join(folder, member + ".json"), "w") as f:
                f.write('{"error":{"error_code":30,"error_msg":"This profile is private"}}')
            continue
        items = []
        for pid in friends:
            item = person(pid, names)
            if str(pid) == DELETED[0] and night >= DELETED[1]:
                item.update(first_name="DELETED", last_name="", deactivated="deleted")
            items.append(item)
        with open(os.path.join(folder, member + ".json"), "w") as f:
            json.dump({"response": {"count": len(items), "items": items}}, f, ensure_ascii=False)


def night_time(night):
    tomorrow = datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=1)
    day = tomorrow + datetime.timedelta(days=night)
    return "@%s 03:15:00" % day.isoformat()


def run_report_demo(options, workdir, replies, env):
    """Records the week and writes the report and its picture; returns the exit status."""
    history = os.path.join(workdir, "history.sqlite")
    nights, names = plan_lists()
    members = sorted(nights[0])
    shutil.copy(os.path.join(options.source_dir, "data/sample-replies/default.json"), replies)
    exporter = os.path.join(options.build_dir, "vkfriends-export")
    clock = dict(env, TZ="UTC", FAKETIME_DONT_FAKE_MONOTONIC="1")
    for night, lists in enumerate(nights):
        write_replies(replies, night, lists, names)
        args = ["-q", "--rate=0", "--history=" + history, "-o", os.path.join(workdir, "night%d" % night), "--"]
        started = time.monotonic()
        run = subprocess.run(["faketime", "-f", night_time(night), exporter] + args + members, env=clock,
                             capture_output=True, timeout=120, cwd=workdir)
        said = (run.stdout + run.stderr).decode("utf-8", "replace")
        print("Night %d (%s UTC): %d members asked in %.1f s%s" % (
            night + 1, night_time(night)[1:], len(members), time.monotonic() - started,
            ", " + said.strip() if said.strip() else ""))
        if run.returncode not in (0, 1):
            return 1
    page = options.report_to
    os.makedirs(os.path.dirname(page) or ".", exist_ok=True)
    run = subprocess.run([os.path.join(options.build_dir, "vkfriends-history"), "--db=" + history, "report", "-o",
                          page], capture_output=True, timeout=120)
    if run.returncode != 0:
        print(run.stderr.decode("utf-8", "replace"), file=sys.stderr)
        return 1
    print("$ vkfriends-history report -o %s\nThe report: %s (%d bytes)" % (os.path.basename(page), page,
                                                                         os.path.getsize(page)))
    os.makedirs(os.path.dirname(options.screenshot) or ".", exist_ok=True)
    page_browser.screenshot(page, options.screenshot, 1100, 2300)
    print("Picture of the report: %s" % options.screenshot)
    return 0
