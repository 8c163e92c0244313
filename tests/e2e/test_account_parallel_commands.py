"""Account commands sent by eight loops at once: every "remember" and every
"room" is answered 200, and the files hold the last of the values sent."""

import concurrent.futures

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"
LOOPS = 8
ROUNDS = 40


class AccountParallelCommandsTest(harness.E2ETestCase):
    def test_parallel_remembers_and_rooms_all_answer_200(self):
        _, _, keys = self.open_session(INVITE)
        local = harness.local_origin(int(keys["accountPort"]))
        base = f"{local}/account/{keys['accountToken']}"
        headers = {"Content-Type": "application/json", "Origin": local}

        def loop(body):
            statuses = []
            for _ in range(ROUNDS):
                statuses.append(harness.http_request("POST", base, headers, body).status)
            return statuses

        tokens = ["%x" % n * 64 for n in range(LOOPS)]
        rooms = ['{"type":"room","name":"Lobby %d","server":"abc","channel":"x"}' % n for n in range(LOOPS)]
        for bodies in (['{"type":"remember","token":"%s"}' % token for token in tokens], rooms):
            with concurrent.futures.ThreadPoolExecutor(LOOPS) as pool:
                statuses = [s for answers in pool.map(loop, bodies) for s in answers]
            self.assertEqual(len(statuses), LOOPS * ROUNDS)
            self.assertEqual([s for s in statuses if s != 200], [], bodies[0])

        read = harness.http_request("POST", base, headers, '{"type":"read"}')
        self.assertEqual(read.status, 200)
        self.assertIn(read.json()["token"], tokens)
        left = sorted(p.name for p in (self.sandbox.data_dir / "remembered").iterdir())
        self.assertEqual(len(left), 2, left)  # the token file and last-room.dat, no temporary file


if __name__ == "__main__":
    import unittest

    unittest.main()
