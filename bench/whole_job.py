"""The whole job in Python, the yardstick for the engine: GET friends.get with requests, read the
reply with json, write the same file the program saves (id, name, profile address per line).

    VK_ACCESS_TOKEN=... python3 whole_job.py USER_ID FILE
"""

import json
import os
import sys

import requests


def main():
    user, path = sys.argv[1], sys.argv[2]
    token = os.environ["VK_ACCESS_TOKEN"]
    url = "https://api.vk.com/method/friends.get?user_id=%s&fields=name&access_token=%s&v=5.130" % (user, token)
    reply = requests.get(url, timeout=120)
    if reply.status_code != 200:
        sys.exit("HTTP status %d" % reply.status_code)  # not the address: it holds the token
    items = json.loads(reply.content)["response"]["items"]
    text = "".join("%d %s %s https://vk.com/id%d\n" % (f["id"], f["first_name"], f["last_name"], f["id"])
                   for f in items)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(text)


if __name__ == "__main__":
    main()
