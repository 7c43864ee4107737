-- The rest of the stand-in's procedures: calendar links, feeds, subscriptions
-- and CalDAV, the user's own events, filed e-mails, conversations, access
-- grants and task helpers. Each is as deep as the tests need: it keeps and
-- returns the fields the page reads, for the caller of the request.

create table public.own_events (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.profiles(id) on delete cascade,
  summary text not null,
  location text,
  description text,
  starts_at timestamptz not null,
  ends_at timestamptz not null,
  all_day boolean not null default false
);
create table public.calendar_feeds (
  user_id uuid primary key references public.profiles(id) on delete cascade,
  token text not null unique
);
create table public.calendar_subscriptions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.profiles(id) on delete cascade,
  url text not null,
  name text,
  colour text not null default '#6366f1',
  events integer not null default 0,
  last_polled_at timestamptz,
  last_error text
);
create table public.dav_passwords (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.profiles(id) on delete cascade,
  label text not null,
  fingerprint text not null,
  created_at timestamptz not null default now(),
  last_used_at timestamptz
);
create table public.caldav_connects (
  token text primary key,
  user_id uuid not null references public.profiles(id) on delete cascade,
  created_at timestamptz not null default now()
);
create table public.caldav_targets (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.profiles(id) on delete cascade,
  host text not null,
  username text not null,
  status text not null default 'ok',
  last_error text,
  last_push_at timestamptz,
  resources integer not null default 0,
  push_requested_at timestamptz
);
create table public.email_links (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  task_id uuid not null references public.tasks(id) on delete cascade,
  user_id uuid not null references public.profiles(id) on delete cascade,
  subject text,
  from_name text,
  from_address text,
  sent_at timestamptz,
  attachment_count integer not null default 0,
  body_text text
);
create table public.conversations (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations(id) on delete cascade,
  name text,
  members uuid[] not null
);
create table public.task_status_people (
  task_id uuid not null references public.tasks(id) on delete cascade,
  status_id uuid not null references public.statuses(id) on delete cascade,
  user_ids uuid[] not null default '{}',
  primary key (task_id, status_id)
);

do $$
declare t text;
begin
  foreach t in array array['own_events', 'calendar_feeds', 'calendar_subscriptions', 'dav_passwords', 'caldav_connects', 'caldav_targets'] loop
    execute format('alter table public.%I enable row level security', t);
    execute format('create policy own on public.%I using (user_id = auth.uid()) with check (user_id = auth.uid())', t);
  end loop;
  foreach t in array array['email_links', 'conversations'] loop
    execute format('alter table public.%I enable row level security', t);
    execute format('create policy members on public.%I using (org_id in (select public.my_org_ids())) with check (org_id in (select public.my_org_ids()))', t);
  end loop;
end $$;
grant all on all tables in schema public to authenticated, service_role;

create function public.require_user() returns uuid language plpgsql stable as $$
begin
  if auth.uid() is null then raise exception 'Sign in first' using errcode = '42501'; end if;
  return auth.uid();
end $$;

-- Calendar: own events, links, the private feed, subscriptions, app passwords, CalDAV targets.

create or replace function public.my_own_events(p_from date, p_to date)
returns table (id text, summary text, location text, starts_at timestamptz, ends_at timestamptz, all_day boolean)
language sql stable set search_path = public as $$
  select e.id::text, e.summary, e.location, e.starts_at, e.ends_at, e.all_day from own_events e
  where e.user_id = auth.uid() and e.ends_at >= p_from::timestamptz and e.starts_at < (p_to + 1)::timestamptz
  order by e.starts_at
$$;

create function public.my_event_details(p_id uuid)
returns table (id uuid, summary text, location text, description text, starts_at timestamptz, ends_at timestamptz, all_day boolean)
language sql stable set search_path = public as $$
  select e.id, e.summary, e.location, e.description, e.starts_at, e.ends_at, e.all_day from own_events e where e.id = p_id and e.user_id = auth.uid()
$$;

create function public.delete_my_event(p_event uuid) returns void language sql set search_path = public as $$
  delete from own_events where id = p_event and user_id = auth.uid()
$$;

create function public.save_calendar_link(p_provider text, p_calendar_id text, p_enabled boolean, p_count integer, p_error text) returns void
language sql set search_path = public as $$
  insert into calendar_links (user_id, provider, calendar_id, enabled, last_sync_at, last_error)
  values (require_user(), p_provider, p_calendar_id, p_enabled, case when p_error is null and p_count is not null then now() end, p_error)
  on conflict (user_id, provider) do update set calendar_id = excluded.calendar_id, enabled = excluded.enabled,
    last_sync_at = coalesce(excluded.last_sync_at, calendar_links.last_sync_at), last_error = excluded.last_error
$$;

create function public.my_calendar_feed() returns text language plpgsql set search_path = public as $$
declare t text;
begin
  select token into t from calendar_feeds where user_id = require_user();
  if t is null then
    insert into calendar_feeds (user_id, token) values (auth.uid(), encode(gen_random_bytes(18), 'hex')) returning token into t;
  end if;
  return t;
end $$;

create function public.reset_calendar_feed() returns text language sql set search_path = public as $$
  insert into calendar_feeds (user_id, token) values (require_user(), encode(gen_random_bytes(18), 'hex'))
  on conflict (user_id) do update set token = excluded.token returning token
$$;

create function public.my_calendar_subscriptions()
returns table (id uuid, name text, colour text, host text, events integer, last_polled_at timestamptz, last_error text)
language sql stable set search_path = public as $$
  select s.id, coalesce(s.name, substring(s.url from '^https?://([^/:]+)')), s.colour, substring(s.url from '^https?://([^/:]+)'),
         s.events, s.last_polled_at, s.last_error
  from calendar_subscriptions s where s.user_id = auth.uid() order by s.name
$$;

create function public.add_calendar_subscription(p_url text, p_name text, p_colour text) returns uuid
language plpgsql set search_path = public as $$
declare new_id uuid;
begin
  if p_url !~* '^https://[^/\s]+' then raise exception 'Only https calendar addresses can be added.' using errcode = '22023'; end if;
  insert into calendar_subscriptions (user_id, url, name, colour) values (require_user(), trim(p_url), nullif(trim(p_name), ''), coalesce(p_colour, '#6366f1'))
  returning id into new_id;
  return new_id;
end $$;

create function public.remove_calendar_subscription(p_id uuid) returns void language sql set search_path = public as $$
  delete from calendar_subscriptions where id = p_id and user_id = auth.uid()
$$;

create function public.my_dav_passwords() returns table (id uuid, label text, created_at timestamptz, last_used_at timestamptz)
language sql stable set search_path = public as $$
  select d.id, d.label, d.created_at, d.last_used_at from dav_passwords d where d.user_id = auth.uid() order by d.created_at
$$;

-- The password itself is shown once; only its fingerprint is kept.
create function public.create_dav_password(p_label text) returns text language plpgsql set search_path = public as $$
declare secret text := encode(gen_random_bytes(15), 'base64');
begin
  insert into dav_passwords (user_id, label, fingerprint) values (require_user(), left(trim(p_label), 80), encode(digest(secret, 'sha256'), 'hex'));
  return secret;
end $$;

create function public.revoke_dav_password(p_id uuid) returns void language sql set search_path = public as $$
  delete from dav_passwords where id = p_id and user_id = auth.uid()
$$;

create function public.my_caldav_targets()
returns table (id uuid, host text, username text, status text, last_error text, last_push_at timestamptz, resources integer)
language sql stable set search_path = public as $$
  select t.id, t.host, t.username, t.status, t.last_error, t.last_push_at, t.resources from caldav_targets t where t.user_id = auth.uid() order by t.host
$$;

create function public.remove_caldav_target(p_id uuid) returns void language sql set search_path = public as $$
  delete from caldav_targets where id = p_id and user_id = auth.uid()
$$;

create function public.caldav_push_now() returns void language sql set search_path = public as $$
  update caldav_targets set push_requested_at = now() where user_id = require_user()
$$;

create function public.begin_caldav_connect() returns text language sql set search_path = public as $$
  insert into caldav_connects (token, user_id) values (encode(gen_random_bytes(18), 'hex'), require_user()) returning token
$$;

-- Filed e-mails, conversations, git activity.

create function public.task_email_links(p_task uuid)
returns table (id uuid, subject text, from_name text, from_address text, sent_at timestamptz, attachment_count integer, body_text text, user_id uuid)
language sql stable set search_path = public as $$
  select l.id, l.subject, l.from_name, l.from_address, l.sent_at, l.attachment_count, l.body_text, l.user_id
  from email_links l where l.task_id = p_task order by l.sent_at desc nulls last
$$;

create function public.unlink_email(p_link uuid) returns void language sql set search_path = public as $$
  delete from email_links where id = p_link and user_id = auth.uid()
$$;

create function public.fetch_task_git_activity(p_task uuid) returns jsonb language sql stable as $$
  select jsonb_build_object('commits', '[]'::jsonb, 'pulls', '[]'::jsonb)
$$;

create function public.get_or_create_conversation(p_org uuid, p_others uuid[], p_name text) returns uuid
language plpgsql set search_path = public as $$
declare members uuid[] := (select array_agg(distinct m order by m) from unnest(p_others || require_user()) m);
declare found uuid;
begin
  if not is_member(p_org) then raise exception 'not a member of that workspace' using errcode = '42501'; end if;
  select c.id into found from conversations c where c.org_id = p_org and c.members = members and c.name is not distinct from p_name;
  if found is null then
    insert into conversations (org_id, name, members) values (p_org, p_name, members) returning id into found;
  end if;
  return found;
end $$;

-- Access: grants, whole-workspace space access, requests and levels.

create function public.grant_access(p_org uuid, p_user uuid, p_level text, p_space uuid, p_folder uuid, p_list uuid, p_document uuid, p_task uuid) returns void
language plpgsql set search_path = public as $$
begin
  if not exists (select 1 from org_members where org_id = p_org and user_id = auth.uid() and role in ('owner', 'admin')) then
    raise exception 'Only an admin can give access.' using errcode = '42501';
  end if;
  insert into shares (org_id, user_id, level, space_id, folder_id, list_id, document_id, task_id)
  values (p_org, p_user, p_level, p_space, p_folder, p_list, p_document, p_task);
end $$;

create function public.set_all_space_access(p_org uuid, p_user uuid, p_level text) returns void
language plpgsql set search_path = public as $$
begin
  if p_level = 'none' then
    delete from space_members where org_id = p_org and user_id = p_user;
  else
    insert into space_members (org_id, space_id, user_id) select p_org, s.id, p_user from spaces s where s.org_id = p_org
    on conflict do nothing;
  end if;
end $$;

create function public.access_level_rank(p_level text) returns integer language sql immutable as $$
  select case p_level when 'view' then 1 when 'comment' then 2 when 'edit' then 3 when 'create' then 4 else 0 end
$$;

create function public.person_task_level(p_person uuid, p_task uuid) returns integer
language sql stable security definer set search_path = public as $$
  select greatest(
    coalesce((select 4 from tasks t join lists l on l.id = t.list_id join space_members sm on sm.space_id = l.space_id and sm.user_id = p_person
              where t.id = p_task limit 1), 0),
    coalesce((select max(access_level_rank(s.level)) from tasks t left join lists l on l.id = t.list_id join shares s on s.user_id = p_person
              and (s.task_id in (t.id, t.parent_id) or s.list_id = t.list_id or s.folder_id = l.folder_id or s.space_id = l.space_id)
              where t.id = p_task), 0))
$$;

create function public.request_list_access(p_person uuid, p_list uuid, p_task uuid, p_level text) returns boolean
language sql stable as $$ select p_person is not null and p_list is not null $$;

create function public.accessible_employee_ids(p_org uuid) returns setof uuid language sql stable set search_path = public as $$
  select m.user_id from org_members m where m.org_id = p_org and is_member(p_org)
$$;

-- Task helpers: lists a task also shows in, siblings, filters and search.

create function public.add_task_to_list(p_task uuid, p_list uuid) returns void language sql set search_path = public as $$
  insert into task_list_links (org_id, task_id, list_id) select org_id, id, p_list from tasks where id = p_task
$$;

create function public.remove_task_from_list(p_task uuid, p_list uuid) returns void language sql set search_path = public as $$
  delete from task_list_links where task_id = p_task and list_id = p_list
$$;

create function public.move_task_among_siblings(p_task uuid, p_delta integer) returns void
language plpgsql set search_path = public as $$
declare me tasks; other tasks;
begin
  select * into me from tasks where id = p_task;
  if p_delta < 0 then
    select * into other from tasks where parent_id is not distinct from me.parent_id and list_id is not distinct from me.list_id and id <> me.id
      and (position, id) < (me.position, me.id) and not archived order by position desc, id desc limit 1;
  else
    select * into other from tasks where parent_id is not distinct from me.parent_id and list_id is not distinct from me.list_id and id <> me.id
      and (position, id) > (me.position, me.id) and not archived order by position, id limit 1;
  end if;
  if other.id is null then return; end if;
  update tasks set position = case when id = me.id then other.position else me.position end where id in (me.id, other.id);
  if me.position = other.position then
    update tasks set position = position + sign(p_delta) * 0.5 where id = me.id;
  end if;
end $$;

create function public.filter_tasks(p_org uuid, p_scope_kind text, p_scope_id uuid, p_filters jsonb, p_logic text, p_q text,
  p_include_closed boolean, p_include_archived boolean, p_limit integer, p_offset integer, p_sort text)
returns setof public.tasks language sql stable set search_path = public as $$
  select t.* from tasks t left join lists l on l.id = t.list_id left join statuses st on st.id = t.status_id
  where t.org_id = p_org and t.deleted_at is null
    and (p_include_archived or not t.archived)
    and (p_include_closed or st.type is distinct from 'closed')
    and (p_q is null or t.name ilike '%' || p_q || '%')
    and (p_scope_kind = 'workspace' or (p_scope_kind = 'space' and l.space_id = p_scope_id)
         or (p_scope_kind = 'folder' and l.folder_id = p_scope_id) or (p_scope_kind = 'list' and t.list_id = p_scope_id))
  order by case when p_sort = 'due' then t.due_date end nulls last, t.updated_at desc, t.id
  limit p_limit offset p_offset
$$;

create function public.search_everything(p_org uuid, p_query text, p_kinds text[], p_limit integer, p_space uuid, p_folder uuid, p_list uuid)
returns table (kind text, id uuid, ref integer, name text, list_id uuid, list_name text, space_name text)
language sql stable set search_path = public as $$
  select 'task', t.id, t.ref, t.name, t.list_id, l.name, s.name
  from tasks t left join lists l on l.id = t.list_id left join spaces s on s.id = l.space_id
  where t.org_id = p_org and not t.archived and t.deleted_at is null
    and (p_kinds is null or 'task' = any(p_kinds))
    and (t.name ilike '%' || p_query || '%' or t.ref::text = trim(leading '#' from p_query))
    and (p_space is null or l.space_id = p_space) and (p_folder is null or l.folder_id = p_folder) and (p_list is null or t.list_id = p_list)
  order by t.updated_at desc limit p_limit
$$;

create function public.mint_drive_download_token(p_attachment_id uuid) returns text language sql stable as $$
  select encode(gen_random_bytes(12), 'hex')
$$;

-- Status people, statistics and plans of a task.

create function public.task_status_people(p_task uuid)
returns table (status_id uuid, status_name text, kind text, user_ids uuid[], overridden boolean)
language sql stable set search_path = public as $$
  select st.id, st.name, st.kind, coalesce(p.user_ids, '{}'), p.task_id is not null
  from tasks t join statuses st on st.list_id = t.list_id left join task_status_people p on p.task_id = t.id and p.status_id = st.id
  where t.id = p_task order by st.position
$$;

create function public.set_task_status_assignees(p_task uuid, p_status uuid, p_user_ids uuid[], p_apply_now boolean) returns void
language sql set search_path = public as $$
  insert into task_status_people (task_id, status_id, user_ids) values (p_task, p_status, coalesce(p_user_ids, '{}'))
  on conflict (task_id, status_id) do update set user_ids = excluded.user_ids
$$;

create function public.task_statistics(p_task uuid)
returns table (status_changes integer, moved_backwards integer, lead_minutes integer, cycle_minutes integer, tracked_minutes integer, estimate_minutes integer)
language sql stable set search_path = public as $$
  with stays as (
    select p.entered_at, st.kind, st.position, lag(st.position) over (order by p.entered_at) as before
    from task_status_periods p left join statuses st on st.id = p.status_id where p.task_id = p_task
  )
  select (select greatest(count(*) - 1, 0)::int from stays),
         (select count(*)::int from stays where position < before),
         (extract(epoch from now() - t.created_at) / 60)::int,
         (select (extract(epoch from now() - min(entered_at)) / 60)::int from stays where kind is distinct from 'start'),
         (select coalesce(sum(duration), 0)::int from time_entries where task_id = p_task), t.estimate_minutes
  from tasks t where t.id = p_task
$$;

create function public.task_status_plan(p_task uuid)
returns table (status_id uuid, status_name text, planned_minutes integer, budget_percent numeric, actual_minutes integer, current_minutes integer, visits integer)
language sql stable set search_path = public as $$
  select st.id, st.name,
         coalesce(st.planned_minutes, round(t.estimate_minutes * st.budget_percent / 100)::int),
         st.budget_percent,
         coalesce((select sum(extract(epoch from coalesce(p.left_at, now()) - p.entered_at) / 60)::int from task_status_periods p where p.task_id = t.id and p.status_id = st.id), 0),
         (select (extract(epoch from now() - p.entered_at) / 60)::int from task_status_periods p where p.task_id = t.id and p.status_id = st.id and p.left_at is null),
         (select count(*)::int from task_status_periods p where p.task_id = t.id and p.status_id = st.id)
  from tasks t join statuses st on st.list_id = t.list_id where t.id = p_task order by st.position
$$;

create function public.task_stats(p_org uuid) returns table (list_id uuid, tasks integer)
language sql stable set search_path = public as $$
  select t.list_id, count(*)::int from tasks t where t.org_id = p_org and not t.archived group by t.list_id
$$;

grant execute on all functions in schema public to authenticated, service_role;
